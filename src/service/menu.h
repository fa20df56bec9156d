// The menu shown on every page: the fixed Product entry, then one entry per QC
// test of the device's product, coloured by the test's last result.
//
// The current menu is held by the menu store; readers take a copy. Safe for
// concurrent use without external synchronization. getMenu() takes
// productInfoMutex() and must not be called while holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace act {

struct MenuItem {
  std::string Name;
  std::string URL;
  std::string Class;

  bool operator==(const MenuItem&) const = default;
};

// The fixed first entry: "Product", linking the product pages.
MenuItem productMenuEntry();

// The current menu entries (a copy).
std::vector<MenuItem> menuItems();

// Rebuilds the menu and tests() from the product info and the station records.
void getMenu();
// Counts the changes of the menu: the same count twice means the same entries.
uint64_t menuVersion();
// "menu-item-passed" for exactly "passed", "menu-item-failed" for exactly
// "failed", else "menu-item".
std::string getTestClass(const std::string& status);
// The first entry whose URL is url, or nothing.
std::optional<MenuItem> findMenuItem(const std::string& url);
// Colours the first entry with url after a result: "passed" and "failed" give
// their class, "started" (a new run) clears the last result's; other statuses
// change nothing.
void setMenuItem(const std::string& url, const std::string& status);

}  // namespace act
