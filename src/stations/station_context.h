// What the station pages are handed by main: the page shell they render in,
// the product info record (whether the device is activated), the sink of
// their verdicts, the gate that checks a "passed" against what the service
// observed, the history each verdict's run is recorded in and the station
// records the verdicts are stored in. The application implements them; the
// objects live as long as the routes and are safe from many request threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"
#include "service/page_shell.h"
#include "stations/station_evidence.h"

namespace act {

// What a stored verdict touches outside the station: the saved product info
// and the station's menu entry.
class VerdictSink {
 public:
  virtual ~VerdictSink() = default;
  // Saves the product info; a failure is logged and returned. Must not be
  // called while holding the product info's save lock.
  virtual Status saveRecord() = 0;
  // Colours the station's menu entry after status: "passed" and "failed" give
  // their class, "started" (a new run) clears the last result's; other
  // statuses change nothing. Never waits for a save.
  virtual void markMenu(Station station, const std::string& status) = 0;
  // The station stored status as its verdict, once per verdict (a poll that
  // shows it again is none): "passed" and "failed" are counted. Never waits.
  virtual void countVerdict(Station station, const std::string& status) = 0;
};

// What a station's "passed" needs: the evidence of the station's session.
class VerdictGate {
 public:
  virtual ~VerdictGate() = default;
  // Why the service cannot accept "passed" for station now, in words: what it
  // did not observe in the station's session. Empty when it observed enough,
  // and always for the stations whose evidence is the operator's eyes.
  virtual std::string missingEvidence(Station station) const = 0;
  // What the station's present or last session observed, in the order first
  // seen; nothing for the stations whose evidence is the operator's eyes.
  virtual std::vector<ObservedFact> observed(Station station) const = 0;
  // When the station's present or last session began; none for the stations
  // without sessions and before the first.
  virtual std::optional<std::chrono::system_clock::time_point> sessionStart(Station) const { return std::nullopt; }
};

class VideoProbes;

struct StationContext {
  PageShell& shell;
  const ProductInfoStore& info;  // whether the device is activated
  VerdictSink& verdicts;
  const VerdictGate& gate;
  History& history;  // where each verdict's run is recorded before it is stored
  StationStore& records;
  VideoProbes* probes = nullptr;  // the video stations' last camera probes; none: not kept
};

}  // namespace act
