// The application's side of the pages and records: the page shell (device
// header and menu) the subsystems render in, the sink of the stations'
// verdicts, and the saver of the product info with the stations' results.
//
// Built once by main and handed to the routes; safe for concurrent use (the
// menu, the records and the verdicts' figures guard themselves). save() and
// refreshMenu() take the product info's save lock: never call them while
// holding it.
#pragma once

#include <string>

#include "app/menu.h"
#include "app/verdict_metrics.h"
#include "productdata/product_info_file.h"
#include "service/page_shell.h"
#include "stations/station_context.h"

namespace act {

class AppShell : public PageShell, public VerdictSink, public ProductInfoSaver {
 public:
  // info, catalog and uploader (where saves upload the product info),
  // stations (the records the menu shows and the saves write) and templates
  // (the pages render() renders) must outlive the shell.
  AppShell(ProductInfoStore& info, const CatalogStore& catalog, ProductInfoUploader& uploader, StationStore& stations,
           const TemplateSet& templates)
      : info_(info), uploader_(uploader), stations_(stations), templates_(templates), menu_(info, catalog, stations) {}

  Menu& menu() { return menu_; }
  const Menu& menu() const { return menu_; }
  // A context for the station routes, whose "passed" gate asks and whose
  // verdicts are recorded in history and stored in the shell's station records;
  // the video stations keep their camera probes in probes (optional).
  StationContext stationContext(const VerdictGate& gate, History& history, VideoProbes* probes = nullptr) {
    return {*this, info_, *this, gate, history, stations_, probes};
  }

  TemplateData menuItems() const override { return toData(menu_.items()); }
  void refreshMenu() override { menu_.refresh(); }
  Status render(const std::string& name, TemplateData data, Response& response) const override;

  Status saveRecord() override { return saveOrLog(); }
  void markMenu(Station station, const std::string& status) override;
  void countVerdict(Station station, const std::string& status) override { verdicts_.record(station, status); }

  Status save(Status* upload = nullptr, std::chrono::milliseconds uploadWait = kClickUploadWait) override;

  const VerdictMetrics& verdictMetrics() const { return verdicts_; }

 private:
  ProductInfoStore& info_;
  ProductInfoUploader& uploader_;
  StationStore& stations_;
  const TemplateSet& templates_;
  Menu menu_;
  VerdictMetrics verdicts_;
};

}  // namespace act
