// What the station pages are handed by main: the page shell they render in and
// the sink of their verdicts. The application implements both; the objects
// live as long as the routes and are safe from many request threads.
#pragma once

#include <string>

#include "history/history.h"
#include "productdata/station_records.h"
#include "service/page_shell.h"

namespace act {

// What a stored verdict touches outside the station: the saved product info
// and the station's menu entry.
class VerdictSink {
 public:
  virtual ~VerdictSink() = default;
  // Saves the product info; a failure is logged. Must not be called while
  // holding productInfoMutex().
  virtual void saveRecord() = 0;
  // Colours the station's menu entry after status: "passed" and "failed" give
  // their class, "started" (a new run) clears the last result's; other
  // statuses change nothing. Never waits for a save.
  virtual void markMenu(Station station, const std::string& status) = 0;
};

struct StationContext {
  PageShell& shell;
  VerdictSink& verdicts;
  History& history;  // where each verdict's run is recorded before it is stored
};

}  // namespace act
