#include "app/index_pages.h"

#include "activation/product_page.h"
#include "platform/instance_id.h"
#include "platform/log.h"
#include "service/default_headers.h"

namespace act {

MenuPages::MenuPages(AppShell& shell, const TemplateSet& templates)
    : shell_(shell), templates_(templates), id_(newInstanceId()) {}

const MenuPages::ThreadCopy& MenuPages::threadCopy() {
  thread_local ThreadCopy copy;
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  if (copy.owner == id_ && copy.generation == generation) return copy;
  MutexLock lock(mutex_);
  copy.owner = id_;
  copy.generation = generation_.load(std::memory_order_relaxed);
  copy.made = made_;
  copy.html = html_ ? std::make_shared<const std::string>(*html_) : nullptr;
  return copy;
}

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
  const ThreadCopy& copy = threadCopy();
  if (!copy.html || !(copy.made == now)) return false;
  setDefaultHeaders(response);
  response.keptBody = copy.html;
  return true;
}

void MenuPages::onMenu(const Request& request, Response& response) {
  if (onMenuKept(request, response)) return;
  shell_.refreshMenu();
  Made made;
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
  MutexLock lock(mutex_);
  made_ = made;
  html_ = std::move(html);
  generation_.fetch_add(1, std::memory_order_release);
}

}  // namespace act
