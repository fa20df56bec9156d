#include "service/index_pages.h"

#include "platform/log.h"
#include "service/default_headers.h"
#include "service/pages.h"

namespace act {

void onIndex(const Request&, Response& response) {
  setDefaultHeaders(response);
  ProductPage page;
  page.MenuItems = {productMenuEntry()};
  renderPage("index.html", toData(page), response);
}

void onMenu(const Request&, Response& response) {
  getMenu();
  setDefaultHeaders(response);
  ProductPage page;
  page.MenuItems = menuItems();
  Status s = renderPage("menu.html", toData(page), response);
  if (!s.ok()) logln("Error executing template: " + s.message());
}

}  // namespace act
