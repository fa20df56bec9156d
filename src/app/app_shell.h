// The application's side of the pages and records: the page shell (device
// header and menu) the subsystems render in, the sink of the stations'
// verdicts, and the saver of the product info with the stations' results.
//
// Built once by main and handed to the routes; safe for concurrent use (the
// menu and the records guard themselves). save() and refreshMenu() take
// productInfoMutex(): never call them while holding it.
#pragma once

#include <string>

#include "app/menu.h"
#include "productdata/product_info_file.h"
#include "service/page_shell.h"
#include "stations/station_context.h"

namespace act {

class AppShell : public PageShell, public VerdictSink, public ProductInfoSaver {
 public:
  // server: config.json's "server", where saves upload the product info.
  explicit AppShell(std::string server) : server_(std::move(server)) {}

  Menu& menu() { return menu_; }
  const Menu& menu() const { return menu_; }
  // A context for the station routes, recording in history.
  StationContext stationContext(History& history) { return {*this, *this, history}; }

  TemplateData menuItems() const override { return toData(menu_.items()); }
  void refreshMenu() override { menu_.refresh(); }
  Status render(const std::string& name, TemplateData data, Response& response) const override;

  void saveRecord() override { saveOrLog(); }
  void markMenu(Station station, const std::string& status) override;

  Status save(Status* upload = nullptr) override;

 private:
  Menu menu_;
  const std::string server_;
};

}  // namespace act
