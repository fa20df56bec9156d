// The page shell every page renders in: the device header, the menu (which
// the shell owns) and the upload state, around the page's own data.
//
// Built once by main and handed to the routes; safe for concurrent use (the
// menu and the records guard themselves). refreshMenu() takes the product
// info's save lock: never call it while holding that lock.
#pragma once

#include <string>

#include "app/menu.h"
#include "productdata/product_info_uploader.h"
#include "service/page_shell.h"
#include "service/templates.h"

namespace act {

class AppShell : public PageShell {
 public:
  // info, catalog, uploader (whose state the pages show), stations (the
  // records the menu shows) and templates (the pages render() renders) must
  // outlive the shell.
  AppShell(ProductInfoStore& info, const CatalogStore& catalog, const ProductInfoUploader& uploader,
           StationStore& stations, const TemplateSet& templates)
      : info_(info), uploader_(uploader), templates_(templates), menu_(info, catalog, stations) {}

  Menu& menu() { return menu_; }
  const Menu& menu() const { return menu_; }

  TemplateData menuItems() const override { return toData(menu_.items()); }
  void refreshMenu() override { menu_.refresh(); }
  Status render(const std::string& name, TemplateData data, Response& response) const override;

 private:
  const ProductInfoStore& info_;
  const ProductInfoUploader& uploader_;
  const TemplateSet& templates_;
  Menu menu_;
};

}  // namespace act
