#include "app/menu.h"

#include "app/qc_registry.h"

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (builtFrom_ == inputs) return;
  }
  std::vector<MenuItem> items{productMenuEntry()};
  {
    std::lock_guard<std::mutex> lock(info_.saveMutex());
    std::vector<std::string> keys = getQcTests(*inputs.info, *inputs.catalog);
    for (const auto& key : keys) {
      const QcStation* row = findQcTest(key);
      if (row == nullptr) continue;
      items.push_back(MenuItem{stations_.displayName(row->station), key,
                               getTestClass(stations_.status(row->station))});
    }
    info_.setTests(std::move(keys));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  items_ = std::move(items);
  builtFrom_ = std::move(inputs);
  ++version_;
}

std::vector<MenuItem> Menu::items(uint64_t* version) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (version != nullptr) *version = version_;
  return items_;
}

std::optional<uint64_t> Menu::keptVersion() const {
  const Inputs inputs = now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (builtFrom_ != inputs) return std::nullopt;
  return version_;
}

std::optional<MenuItem> Menu::find(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& item : items_)
    if (item.URL == url) return item;
  return std::nullopt;
}

void Menu::mark(const std::string& url, const std::string& status) {
  if (status != "passed" && status != "failed" && status != "started") return;
  const std::string cls = getTestClass(status);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& item : items_) {
    if (item.URL == url) {
      if (item.Class == cls) return;  // unchanged: a page made from the menu stays valid
      item.Class = cls;
      ++version_;
      return;
    }
  }
}

}  // namespace act
