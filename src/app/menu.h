// The menu shown on every page: the fixed Product entry, then one entry per QC
// test of the device's product, coloured by the test's last result.
//
// The menu is made of the product info, the catalog and the station records.
// It is rebuilt only when one of them changed since the last rebuild, and one
// version counts every change of what the menu shows (a rebuild, a colour
// set after a result), so a page made from it can be kept under that version.
// keptVersion() takes no lock and writes nothing shared while nothing changed:
// each thread reads a copy of its own, checked against the published version.
// Safe for concurrent use without external synchronization; refresh() takes
// the product info's save lock and must not be called while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "platform/instance_id.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/templates.h"

namespace act {

struct MenuItem {
  std::string Name;
  std::string URL;
  std::string Class;

  bool operator==(const MenuItem&) const = default;
};

// The fixed first entry: "Product", linking the product pages.
MenuItem productMenuEntry();
// "menu-item-passed" for exactly "passed", "menu-item-failed" for exactly
// "failed", else "menu-item".
std::string getTestClass(const std::string& status);
// The entries as the template list "MenuItems" (Name, URL, Class).
TemplateData toData(const std::vector<MenuItem>& items);

class Menu {
 public:
  // info, catalog and stations (the records the entries' texts and colours
  // are read from) must outlive the menu.
  Menu(ProductInfoStore& info, const CatalogStore& catalog, const StationStore& stations)
      : info_(info), catalog_(catalog), stations_(stations), id_(newInstanceId()) {}

  // Rebuilds the entries and the record's tests() from the product info, the
  // catalog and the station records when one of them changed since the last
  // rebuild.
  void refresh();
  // The entries (a copy) and the version they belong to.
  std::vector<MenuItem> items(uint64_t* version = nullptr) const;
  // The version of the entries while nothing they are made of changed since
  // the last rebuild; nothing when a refresh is due. Never waits for a rebuild.
  std::optional<uint64_t> keptVersion() const;
  // The first entry whose URL is url, or nothing.
  std::optional<MenuItem> find(const std::string& url) const;
  // Colours the first entry with url after a result: "passed" and "failed"
  // give their class, "started" (a new run) clears the last result's; other
  // statuses change nothing.
  void mark(const std::string& url, const std::string& status);

 private:
  // What the menu is made of, as the stores count their changes.
  struct Inputs {
    uint64_t info = 0;
    uint64_t catalog = 0;
    uint64_t stations = 0;
    bool operator==(const Inputs&) const = default;
  };
  Inputs now() const;
  // What keptVersion() compares with; a thread's copy of it, taken again
  // when its version is not the published one.
  struct Kept {
    uint64_t owner = 0;  // id_ of the menu it was taken from
    uint64_t version = 0;
    std::optional<Inputs> builtFrom;
  };

  ProductInfoStore& info_;
  const CatalogStore& catalog_;
  const StationStore& stations_;
  struct State {
    std::vector<MenuItem> items{productMenuEntry()};
    std::optional<Inputs> builtFrom;  // nothing before the first rebuild
  };
  Guarded<State> state_;
  const uint64_t id_;
  // Raised inside state_ by every rebuild and every changed colour, so a copy
  // taken under it with this version is the state of that version.
  std::atomic<uint64_t> version_{0};
};

}  // namespace act
