/*
 * Keeps the current menu and a version that rises with each change. A rebuild derives the entries
 * from the product info and station records; a test result recolours one entry in place. The menu
 * page cache compares versions to tell whether its kept page still holds, so every change of the
 * entries must raise it.
 */
#include "service/menu.h"

#include <atomic>

#include "productdata/product_info.h"
#include "service/registry.h"
#include "stations/records.h"

namespace act {
namespace {

struct MenuStore {
  std::mutex mutex;
  std::vector<MenuItem> items{productMenuEntry()};
  std::atomic<uint64_t> version{0};  // raised under mutex when items change
};

MenuStore& store() {
  static MenuStore s;
  return s;
}

}  // namespace

MenuItem productMenuEntry() { return MenuItem{"Product", "product", "menu-item"}; }

std::vector<MenuItem> menuItems() {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().items;
}

void getMenu() {
  std::vector<MenuItem> items{productMenuEntry()};
  {
    // Held until the tests are set, so two rebuilds cannot mix their keys. It is released before
    // the store's mutex is taken, so the two are never nested here.
    std::lock_guard<std::mutex> lock(productInfoMutex());
    auto info = productInfo();
    std::vector<std::string> keys = getQcTests(info->PartNumber, info->Revision);
    for (const auto& key : keys) {
      const QcStation* row = findQcTest(key);
      // A key without a station gets no entry but stays in the list of tests.
      if (row == nullptr) continue;
      items.push_back(MenuItem{stations().displayName(row->station), key,
                               getTestClass(stations().status(row->station))});
    }
    setTests(std::move(keys));
  }
  std::lock_guard<std::mutex> lock(store().mutex);
  // Leaving the version alone here keeps the rendered menu page usable.
  if (store().items == items) return;
  store().items = std::move(items);
  ++store().version;
}

uint64_t menuVersion() { return store().version; }

std::string getTestClass(const std::string& status) {
  if (status == "passed") return "menu-item-passed";
  if (status == "failed") return "menu-item-failed";
  return "menu-item";
}

std::optional<MenuItem> findMenuItem(const std::string& url) {
  std::lock_guard<std::mutex> lock(store().mutex);
  for (const auto& item : store().items)
    if (item.URL == url) return item;
  return std::nullopt;
}

void setMenuItem(const std::string& url, const std::string& status) {
  // Checked first, since getTestClass would turn an unknown status into the plain class and clear
  // the colour.
  if (status != "passed" && status != "failed" && status != "started") return;
  const std::string cls = getTestClass(status);
  std::lock_guard<std::mutex> lock(store().mutex);
  for (auto& item : store().items) {
    if (item.URL == url) {
      if (item.Class == cls) return;  // unchanged: the rendered menu stays valid
      item.Class = cls;
      ++store().version;
      return;
    }
  }
}

}  // namespace act
