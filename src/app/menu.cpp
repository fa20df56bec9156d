/*
 * Builds the menu's entries from the product info, the catalog and the station records, and hands
 * out copies of them. refresh() replaces the whole list when a change count moved, mark()
 * recolours one entry in place, and both raise version_ inside state_. items() and find() read
 * under the same guard, while keptVersion() answers from the calling thread's own copy.
 */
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

Menu::Inputs Menu::now() const { return {info_.changes(), catalog_.changes(), stations_.version()}; }

void Menu::refresh() {
  // Taken before the entries are read: should anything change meanwhile, the
  // next refresh rebuilds again.
  const Inputs counts = now();
  if (state_.with([&](const State& s) { return s.builtFrom == counts; })) return;
  const struct {
    std::shared_ptr<const ProductInfo> info;
    std::shared_ptr<const Catalog> catalog;
  } inputs{info_.current(), catalog_.current()};
  std::vector<MenuItem> items{productMenuEntry()};
  {
    // Held from deriving the keys until setTests(), so two refreshes cannot interleave between the
    // two steps.
    MutexLock lock(info_.saveMutex());
    std::vector<std::string> keys = getQcTests(*inputs.info, *inputs.catalog);
    for (const auto& key : keys) {
      const QcTest* row = findQcTest(key);
      // A key without a row gets no menu entry, yet it stays in the list handed to setTests().
      if (row == nullptr) continue;
      items.push_back(MenuItem{stations_.displayName(row->station), key,
                               getTestClass(stations_.status(row->station))});
    }
    info_.setTests(std::move(keys));
  }
  state_.with([&](State& s) {
    s.items = std::move(items);
    s.builtFrom = counts;
    version_.fetch_add(1, std::memory_order_release);
  });
}

std::vector<MenuItem> Menu::items(uint64_t* version) const {
  return state_.with([&](const State& s) {
    if (version != nullptr) *version = version_.load(std::memory_order_relaxed);
    return s.items;
  });
}

std::optional<uint64_t> Menu::keptVersion() const {
  thread_local Kept copy;
  // The thread has one copy for all menus. Two menus may both stand at version 3, and only id_
  // tells them apart.
  if (copy.owner != id_ || copy.version != version_.load(std::memory_order_acquire)) {
    state_.with([&](const State& s) { copy = Kept{id_, version_.load(std::memory_order_relaxed), s.builtFrom}; });
  }
  // Before the first refresh() builtFrom is empty and so differs from any counts, which reports a
  // refresh as due.
  if (copy.builtFrom != now()) return std::nullopt;
  return copy.version;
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
  // "started" matches neither result in getTestClass(), so it yields the plain "menu-item".
  const std::string cls = getTestClass(status);
  state_.with([&](State& s) {
    for (auto& item : s.items) {
      if (item.URL != url) continue;
      if (item.Class == cls) return;  // unchanged: a page made from the menu stays valid
      item.Class = cls;
      version_.fetch_add(1, std::memory_order_release);
      return;
    }
  });
}

}  // namespace act
