// PageShell: the frame every operator page is shown in (the device header and
// the menu). The application implements it; the pages of the subsystems render
// through it and never see the menu itself.
//
// Implementations are safe from many request threads at once.
#pragma once

#include <string>

#include "platform/status.h"
#include "service/http.h"
#include "service/templates.h"

namespace act {

class PageShell {
 public:
  virtual ~PageShell() = default;

  // The menu as it stands, as the template list "MenuItems" (Name, URL, Class).
  virtual TemplateData menuItems() const = 0;
  // Rebuilds the menu when one of its inputs changed since the last rebuild.
  // Must not be called while holding the product info's save lock.
  virtual void refreshMenu() = 0;
  // Renders the named template with data plus "Device" (the product's name and
  // serial number, when known), "ReportInMenu" (the menu offers the
  // report) and "Upload" (the product info upload's state in words, or
  // false) into response's body. Returns the rendering
  // error; what was rendered is written all the same.
  virtual Status render(const std::string& name, TemplateData data, Response& response) const = 0;
};

}  // namespace act
