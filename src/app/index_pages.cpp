/*
 * Renders the index page anew for each request, but keeps the menu page: onMenu first tries
 * onMenuKept, and only when that declines does it refresh the menu, render and store the result.
 * The stored page and the versions it was made at are replaced together under mutex_, so a page is
 * never matched against another page's versions.
 */
#include "app/index_pages.h"

#include "activation/product_page.h"
#include "platform/log.h"
#include "service/default_headers.h"

namespace act {

void MenuPages::onIndex(const Request&, Response& response) {
  setDefaultHeaders(response);
  TemplateData page = toData(ProductPage{});
  page.set("MenuItems", shell_.menuItems());  // the menu as every page shows it
  shell_.render("index.html", std::move(page), response);
}

bool MenuPages::onMenuKept(const Request&, Response& response) {
  std::optional<uint64_t> version = shell_.menu().keptVersion();
  if (!version) return false;
  const Made now{*version, templates_.loads()};
  std::shared_ptr<const std::string> html;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!html_ || !(made_ == now)) return false;
    html = html_;
  }
  setDefaultHeaders(response);
  response.keptBody = std::move(html);
  return true;
}

void MenuPages::onMenu(const Request& request, Response& response) {
  if (onMenuKept(request, response)) return;
  shell_.refreshMenu();
  Made made;
  // Read before rendering: if templates are loaded meanwhile, the stored count is already behind
  // and the next request renders again.
  made.templateLoads = templates_.loads();
  TemplateData page = toData(ProductPage{});
  page.set("MenuItems", toData(shell_.menu().items(&made.menu)));
  setDefaultHeaders(response);
  Status s = shell_.render("menu.html", std::move(page), response);
  if (!s.ok()) {
    logln(LogLevel::error, "Error executing template: " + s.message());
    return;
  }
  auto html = std::make_shared<const std::string>(std::move(response.body));
  response.body.clear();
  response.keptBody = html;
  std::lock_guard<std::mutex> lock(mutex_);
  made_ = made;
  html_ = std::move(html);
}

}  // namespace act
