#include "service/index_pages.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/log.h"
#include "productdata/catalog.h"
#include "productdata/product_info.h"
#include "service/default_headers.h"
#include "service/pages.h"
#include "stations/records.h"

namespace act {
namespace {

// Everything the menu page is made of, and everything the menu rebuild before
// it would change: the product info and catalog snapshots (held, so that their
// addresses stay theirs), the station records, the menu, the test keys and the
// templates. A rebuild and rendering at the same state change nothing and give
// the same bytes.
struct MenuPageState {
  std::shared_ptr<const ProductInfo> info;
  std::shared_ptr<const Catalog> catalog;
  uint64_t stations = 0;
  uint64_t menu = 0;
  uint64_t tests = 0;
  uint64_t templateLoads = 0;

  static MenuPageState now() {
    return {act::productInfo(), act::catalog(), act::stations().version(), act::menuVersion(), act::testsVersion(),
            act::templates().loads()};
  }
  bool operator==(const MenuPageState&) const = default;
};

// The menu page last rendered without error and the state it was made at.
// Safe for concurrent use.
class MenuPageCache {
 public:
  // The page made at state, or null.
  std::shared_ptr<const std::string> find(const MenuPageState& state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return html_ && state_ == state ? html_ : nullptr;
  }
  void store(MenuPageState state, std::string html) {
    auto shared = std::make_shared<const std::string>(std::move(html));
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = std::move(state);
    html_ = std::move(shared);
  }

 private:
  mutable std::mutex mutex_;
  MenuPageState state_;
  std::shared_ptr<const std::string> html_;
};

MenuPageCache& menuPageCache() {
  static MenuPageCache cache;
  return cache;
}

}  // namespace

void onIndex(const Request&, Response& response) {
  setDefaultHeaders(response);
  ProductPage page;
  page.MenuItems = {productMenuEntry()};
  renderPage("index.html", toData(page), response);
}

bool onMenuKept(const Request&, Response& response) {
  auto html = menuPageCache().find(MenuPageState::now());
  if (!html) return false;
  setDefaultHeaders(response);
  response.write(*html);
  return true;
}

void onMenu(const Request& request, Response& response) {
  if (onMenuKept(request, response)) return;
  // Taken before the rebuild: should anything change meanwhile (the rebuild
  // itself included), the page is kept under a state that is already past.
  MenuPageState state = MenuPageState::now();
  getMenu();
  setDefaultHeaders(response);
  ProductPage page;
  page.MenuItems = menuItems();
  Status s = renderPage("menu.html", toData(page), response);
  if (!s.ok()) {
    logln(LogLevel::error, "Error executing template: " + s.message());
    return;
  }
  menuPageCache().store(std::move(state), response.body);
}

}  // namespace act
