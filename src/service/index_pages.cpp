#include "service/index_pages.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/log.h"
#include "productdata/product_info.h"
#include "service/default_headers.h"
#include "service/pages.h"

namespace act {
namespace {

// The menu page last rendered without error, with what it was rendered from:
// the templates, the menu and the device shown in the header. The page depends
// on nothing else, so a request that finds the same gets these bytes again.
struct MenuPage {
  uint64_t templateLoads = 0;
  std::vector<MenuItem> items;
  std::string deviceName;
  std::string deviceSerialNumber;
  std::shared_ptr<const std::string> html;
};

class MenuPageCache {
 public:
  // The cached page when it was rendered from exactly this menu and device, else null.
  std::shared_ptr<const std::string> find(const std::vector<MenuItem>& items, const ProductInfo& info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page_.html && page_.templateLoads == templates().loads() && page_.items == items &&
        page_.deviceName == info.Name && page_.deviceSerialNumber == info.SerialNumber)
      return page_.html;
    return nullptr;
  }
  void store(std::vector<MenuItem> items, const ProductInfo& info, std::string html) {
    auto shared = std::make_shared<const std::string>(std::move(html));
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = MenuPage{templates().loads(), std::move(items), info.Name, info.SerialNumber, std::move(shared)};
  }

 private:
  mutable std::mutex mutex_;
  MenuPage page_;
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

void onMenu(const Request&, Response& response) {
  getMenu();
  setDefaultHeaders(response);
  std::vector<MenuItem> items = menuItems();
  const std::shared_ptr<const ProductInfo> info = productInfo();
  if (auto html = menuPageCache().find(items, *info)) {
    response.write(*html);
    return;
  }
  ProductPage page;
  page.MenuItems = items;
  Status s = renderPage("menu.html", toData(page), *info, response);
  if (!s.ok()) {
    logln("Error executing template: " + s.message());
    return;
  }
  menuPageCache().store(std::move(items), *info, response.body);
}

}  // namespace act
