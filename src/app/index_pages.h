// The index page ("/", also every path no route names) and the menu page
// ("/menu"), which is kept from its last rendering while nothing it shows
// changed.
//
// Safe for concurrent use: the kept page is guarded by its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_shell.h"
#include "service/http.h"

namespace act {

class MenuPages {
 public:
  // templates: the set shell renders with, whose loads tell a kept page stale.
  MenuPages(AppShell& shell, const TemplateSet& templates) : shell_(shell), templates_(templates) {}

  void onIndex(const Request& request, Response& response);
  void onMenu(const Request& request, Response& response);
  // The menu page as kept from its last rendering, when nothing it shows has
  // changed since; returns false (and writes nothing) otherwise. Never waits
  // for a rebuild.
  bool onMenuKept(const Request& request, Response& response);

 private:
  // What a menu page was made at: the menu's version and the templates' loads.
  struct Made {
    uint64_t menu = 0;
    uint64_t templateLoads = 0;
    bool operator==(const Made&) const = default;
  };

  AppShell& shell_;
  const TemplateSet& templates_;
  std::mutex mutex_;  // guards made_ and html_
  Made made_;
  std::shared_ptr<const std::string> html_;  // null until a page rendered without error
};

}  // namespace act
