// The load test station: runs a CPU and a GPU stress program for the
// configured time (StressPrograms) while a monitor task samples three thermal
// zones once a second; the run passes when the time runs out with no sample
// above the maximum and fails at the first sample above it. Outside a run the
// monitor samples only while the station's page polls, and otherwise sleeps
// without waking, so an idle device spends nothing on it. Each run is
// recorded in the history (LoadTestRun). Its routes are in load_test_routes.h.
//
// Thread-safety: the station's own state (the poll reply, whether a run is
// going, its end time and the two stress processes) is guarded by the
// station's lock, so a start, a stop, a monitor cycle and the encoding of a
// poll reply each see and leave it whole. The loadTest record itself lives in
// the station store; the station changes it while holding its own lock (lock
// order: station lock, then store). The product info is never saved while the
// station lock is held. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"
#include "platform/mutex.h"
#include "platform/stop_signal.h"
#include "platform/task.h"
#include "productdata/product_info.h"
#include "service/http.h"
#include "stations/load_test_run.h"
#include "stations/station_context.h"
#include "stations/stress_programs.h"

namespace act {

// The poll route's reply.
struct LoadTestStatus {
  std::string RemainingTime;  // "%02d:%02d:%02d"; empty before the first run
  float TempAO = 0;
  float TempCPU = 0;
  float TempGPU = 0;
  std::string Status;
  // The keys among tempAO, tempCPU and tempGPU whose zone could not be read in
  // the last cycle (their value is then 0).
  std::vector<std::string> Unreadable;
  // The zone key that failed the last run and its temperature (0 when it could
  // not be read); empty while no run failed on a zone.
  std::string FailedZone;
  float FailedTemp = 0;
};

// How long after a poll of the station's page the monitor goes on sampling
// once a second outside a run: a few of the page's polls.
inline constexpr std::chrono::seconds kWatchedWindow{10};

// Whole seconds as hours:minutes:seconds, each at least two digits (7384 gives
// "02:03:04"; hours are not limited to two digits).
std::string timeToString(int64_t seconds);

class LoadTestStation {
 public:
  // history records the runs; info tells whether the device is activated;
  // records holds the station's record; verdicts (optional) counts each
  // verdict a run ends with. All outlive the station.
  LoadTestStation(History& history, const ProductInfoStore& info, StationStore& records,
                  VerdictSink* verdicts = nullptr)
      : info_(info), records_(records), verdicts_(verdicts), run_(history) {}
  // shutdown().
  ~LoadTestStation();
  LoadTestStation(const LoadTestStation&) = delete;
  LoadTestStation& operator=(const LoadTestStation&) = delete;

  // Takes over after the configuration was read: both statuses become
  // "stopped" and the monitor task starts (one cycle at once, then one a
  // second after the previous one ended, while a run is going or the page
  // was polled within kWatchedWindow; else it sleeps until either). Call once.
  void start();

  // Ends the monitor task, if started, and waits for it, and kills a run's
  // stress programs (the statuses stay). Calling it again does nothing more.
  void shutdown();

  // The station's page polled: the monitor samples for the next
  // kWatchedWindow. When it was asleep, a cycle runs first, here, so the
  // poll's reply shows the temperatures of now.
  void watched();

  // Starts a run, or stops the one that is going; request names the
  // operator. A run's highest temperature starts afresh. When a stress
  // program cannot be started, the failure is logged (and recorded as the
  // run's failed step) and nothing else changes (a started stress-ng is
  // killed again); that returns OK too. Nothing changes when the device is
  // not activated (InvalidInput, kNotActivated) or the run cannot be recorded
  // (IoError, with the history's words).
  Status startTest(const Request* request = nullptr);
  // Kills the stress programs of the last run and sets both statuses to
  // "stopped"; logged as the operator's stop.
  void stopTest();
  // One cycle of the monitor task: samples the zones and decides the run. A
  // zone that cannot be read ends a run as "failed" (logged with the zone);
  // outside a run it is listed in the poll reply's "unreadable". A run going
  // while the device is not activated (it was deactivated) ends "stopped",
  // never with a verdict.
  void monitorCycle();

  // The poll reply, tab-indented, with "unreadable", "failedZone",
  // "failedTemp", "historyError" (why the last run's end could not be
  // recorded; "" when it was) and "saveError" (saveError: why the product info
  // did not take the result; "" when it did) after the fields of the status, and with withSamples the
  // run's "samples" (lists of three); an empty text when it cannot be
  // encoded. *status gets the run's status.
  std::string pollReply(std::string* status, bool withSamples = false, const std::string& saveError = "") const;

 private:
  // Ends the run's programs, sets "stopped" and logs logLine.
  void stopLocked(std::string_view logLine = "Load test stopped") ACT_REQUIRES(mutex_);
  void setStatusLocked(const std::string& status) ACT_REQUIRES(mutex_);
  // A run's end with "passed" or "failed"; "stopped" when the device is no
  // longer activated by then.
  void setVerdictLocked(const std::string& verdict) ACT_REQUIRES(mutex_);
  void monitorDevice(const StopSignal& stop) ACT_EXCLUDES(mutex_);  // the monitor task's loop
  bool samplingWantedLocked() const ACT_REQUIRES(mutex_);  // a run, or a recent poll
  // Records the end of the run once it is no longer going.
  void finishRunLocked() ACT_REQUIRES(mutex_);

  const ProductInfoStore& info_;
  StationStore& records_;
  VerdictSink* const verdicts_;
  mutable Mutex mutex_;
  LoadTestStatus status_ ACT_GUARDED_BY(mutex_);
  bool loadTestStarted_ ACT_GUARDED_BY(mutex_) = false;
  bool runSampled_ ACT_GUARDED_BY(mutex_) = false;  // the run's maximum holds a sample of this run
  LoadTestRun run_ ACT_GUARDED_BY(mutex_);
  std::chrono::system_clock::time_point finishTime_ ACT_GUARDED_BY(mutex_);
  StressPrograms programs_ ACT_GUARDED_BY(mutex_);

  CondVar wake_;  // with mutex_: a run started, the page polled, or the end
  std::optional<std::chrono::system_clock::time_point> lastWatched_ ACT_GUARDED_BY(mutex_);
  bool asleep_ ACT_GUARDED_BY(mutex_) = false;  // the monitor waits for wake_
  bool ending_ ACT_GUARDED_BY(mutex_) = false;
  Task monitor_;  // last: its body uses the members above
};

}  // namespace act
