#include "app/menu.h"


#include "productdata/qc_table.h"

namespace act {

MenuItem productMenuEntry() { return MenuItem{"Product", "product", "menu-item"}; }

std::string getTestClass(const std::string& status) {
  if (status == "passed") return "menu-item-passed";
  if (status == "failed") return "menu-item-failed";
  return "menu-item";
}

TemplateData toData(const std::vector<MenuItem>& items) {
  TemplateData list{TemplateData::type::list};
  for (const auto& item : items) {
    TemplateData d;
    d.set("Name", item.Name);
    d.set("URL", item.URL);
    d.set("Class", item.Class);
    list.push_back(d);
  }
  return list;
}

Menu::Inputs Menu::now() const { return {info_.current(), catalog_.current(), stations_.version()}; }

void Menu::refresh() {
  // Taken before the entries are read: should anything change meanwhile, the
  // next refresh rebuilds again.
  Inputs inputs = now();
  if (state_.with([&](const State& s) { return s.builtFrom == inputs; })) return;
  std::vector<MenuItem> items{productMenuEntry()};
  {
    MutexLock lock(info_.saveMutex());
    std::vector<std::string> keys = getQcTests(*inputs.info, *inputs.catalog);
    for (const auto& key : keys) {
      const QcTest* row = findQcTest(key);
      if (row == nullptr) continue;
      items.push_back(MenuItem{stations_.displayName(row->station), key,
                               getTestClass(stations_.status(row->station))});
    }
    info_.setTests(std::move(keys));
  }
  state_.with([&](State& s) {
    s.items = std::move(items);
    s.builtFrom = std::move(inputs);
    ++s.version;
  });
}

std::vector<MenuItem> Menu::items(uint64_t* version) const {
  return state_.with([&](const State& s) {
    if (version != nullptr) *version = s.version;
    return s.items;
  });
}

std::optional<uint64_t> Menu::keptVersion() const {
  const Inputs inputs = now();
  return state_.with([&](const State& s) -> std::optional<uint64_t> {
    if (s.builtFrom != inputs) return std::nullopt;
    return s.version;
  });
}

std::optional<MenuItem> Menu::find(const std::string& url) const {
  return state_.with([&](const State& s) -> std::optional<MenuItem> {
    for (const auto& item : s.items)
      if (item.URL == url) return item;
    return std::nullopt;
  });
}

void Menu::mark(const std::string& url, const std::string& status) {
  if (status != "passed" && status != "failed" && status != "started") return;
  const std::string cls = getTestClass(status);
  state_.with([&](State& s) {
    for (auto& item : s.items) {
      if (item.URL != url) continue;
      if (item.Class == cls) return;  // unchanged: a page made from the menu stays valid
      item.Class = cls;
      ++s.version;
      return;
    }
  });
}

}  // namespace act
