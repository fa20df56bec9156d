// LoadTestRun: the load test's present or last run as the service keeps it:
// its samples, one a second, so a page opened during a run draws it whole;
// the zones it could not read; and its record in the history: begun before
// its programs start, a sample every kRunSampleEveryMs, and its values
// (duration, highest temperature per zone, failing zone) with its end.
//
// Not thread-safe: the load test station's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "productdata/station_records.h"
#include "service/http.h"
#include "stations/load_test_zones.h"

namespace act {

// At most this many samples of a run are kept: a day's.
inline constexpr size_t kMaxRunSamples = 24 * 3600;

// Recorded samples of a run are at least this far apart.
inline constexpr int64_t kRunSampleEveryMs = 10000;

class LoadTestRun {
 public:
  explicit LoadTestRun(History& history) : history_(history) {}

  // Opens a run in the history, the operator the one request names; nothing
  // else changes. Returns why it could not be recorded.
  Status open(const Request* request);
  // The opened run's programs did not start (why): it is closed "failed"
  // with that step, and the last run stays as it was.
  void notStarted(const Status& why);
  // The opened run's programs run: it is the one going, with no samples yet.
  void started();
  // Whether a run is going.
  bool going() const { return going_.has_value(); }

  // A sample of the run going: kept, and recorded one every kRunSampleEveryMs.
  void sample(const LoadSample& sample);
  // The zone could not be read in the run going.
  void markUnreadable(int zone) { unreadable_[zone] = true; }
  // Closes the run going with outcome and its values against record's
  // limits; failedZone (a zone's key, or empty) and failedTemp say what
  // failed it. Nothing when no run is going.
  void finish(const std::string& outcome, const LoadTest& record, const std::string& failedZone, float failedTemp);

  // The samples of the present or last run.
  const std::vector<LoadSample>& samples() const { return samples_; }
  // Why the last run's end could not be recorded; empty when it was.
  const std::string& historyError() const { return historyError_; }

 private:
  History& history_;
  std::optional<Run> opened_;  // opened; its programs are being started
  std::optional<Run> going_;   // as begun in the history
  std::vector<LoadSample> samples_;
  std::array<bool, 3> unreadable_{};
  int64_t lastRecordedSampleMs_ = 0;
  std::string historyError_;
};

}  // namespace act
