// The index page ("/", also every path no route names) and the menu page
// ("/menu"), which is kept from its last rendering while nothing it shows
// changed.
//
// Safe for concurrent use: the kept page is published under a lock and read
// by each thread from its own copy, checked against a published generation,
// so that threads serving it share no written cache line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app_shell.h"
#include "platform/mutex.h"
#include "service/http.h"

namespace act {

class MenuPages {
 public:
  // templates: the set shell renders with, whose loads tell a kept page stale.
  MenuPages(AppShell& shell, const TemplateSet& templates);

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

  // A thread's copy of the kept page, its own bytes and reference count.
  struct ThreadCopy {
    uint64_t owner = 0;       // id_ of the MenuPages it was taken from
    uint64_t generation = 0;  // generation_ when it was taken
    Made made;
    std::shared_ptr<const std::string> html;
  };
  // The calling thread's copy, taken again when stale; its html is null while
  // no page was rendered without error.
  const ThreadCopy& threadCopy();

  AppShell& shell_;
  const TemplateSet& templates_;
  const uint64_t id_;
  std::atomic<uint64_t> generation_{0};  // raised under mutex_ by every publication
  Mutex mutex_;
  Made made_ ACT_GUARDED_BY(mutex_);
  std::shared_ptr<const std::string> html_ ACT_GUARDED_BY(mutex_);  // null until a page rendered without error
};

}  // namespace act
