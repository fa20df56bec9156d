// What the station pages are handed by main: the page shell they render in,
// the product info record (whether the device is activated) and its saver,
// the sink of their verdicts, the history each verdict's run is recorded in
// and the station records the verdicts are stored in. The application
// implements the shell and the sink; the objects live as long as the routes
// and are safe from many request threads. What a "passed" needs is the
// station's own: its update handler hands it over (verdict_update.h).
#pragma once

#include <string>

#include "history/history.h"
#include "productdata/product_info.h"
#include "productdata/product_info_saver.h"
#include "productdata/station_records.h"
#include "service/page_shell.h"

namespace act {

// Where a stored verdict shows outside the station and its records: the
// station's menu entry and the verdict figures.
class VerdictSink {
 public:
  virtual ~VerdictSink() = default;
  // Colours the station's menu entry after status: "passed" and "failed" give
  // their class, "started" (a new run) clears the last result's; other
  // statuses change nothing. Never waits for a save.
  virtual void markMenu(Station station, const std::string& status) = 0;
  // The station stored status as its verdict, once per verdict (a poll that
  // shows it again is none): "passed" and "failed" are counted. Never waits.
  virtual void countVerdict(Station station, const std::string& status) = 0;
};

class VideoProbes;

struct StationContext {
  PageShell& shell;
  const ProductInfoStore& info;  // whether the device is activated
  ProductInfoSaver& saver;       // saves the record with the stored verdict
  VerdictSink& verdicts;
  History& history;  // where each verdict's run is recorded before it is stored
  StationStore& records;
  VideoProbes* probes = nullptr;  // the video stations' last camera probes; none: not kept
};

}  // namespace act
