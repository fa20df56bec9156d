/*
 * Moves a run through two slots: opened_ holds it from the history's begin until its programs run,
 * going_ from then until its end. The samples and unreadable flags gathered while it is going are
 * turned by finish into the recorded values. Each closing path empties its slot before it asks the
 * history to finish, so a failed write is not tried again.
 */
#include "stations/load_test_run.h"

#include <algorithm>
#include <iterator>

#include "platform/env.h"
#include "platform/log.h"

namespace act {

Status LoadTestRun::open(const Request* request) {
  Run run = history_.start(RunKind::LoadTest, request, Station::LoadTest);
  if (Status s = history_.begin(&run); !s.ok()) return s;
  opened_ = std::move(run);
  return Status::OK();
}

void LoadTestRun::notStarted(const Status& why) {
  if (!opened_) return;
  Run run = std::move(*opened_);
  // Moving out of an optional leaves it engaged; without the reset a second call would close the
  // same run again.
  opened_.reset();
  run.outcome = kFailed;
  run.steps = {runStep("Stress programs started", why)};
  if (Status recorded = history_.finish(&run); !recorded.ok()) logln(LogLevel::error, "Run not recorded:", recorded);
}

void LoadTestRun::started() {
  going_ = std::move(opened_);
  opened_.reset();
  samples_.clear();
  unreadable_ = {};
  // 0 means nothing recorded yet, so the run's first sample goes to the history at once.
  lastRecordedSampleMs_ = 0;
  historyError_.clear();
}

void LoadTestRun::sample(const LoadSample& sample) {
  if (samples_.size() < kMaxRunSamples) samples_.push_back(sample);
  const int64_t now = unixMs(env().clock->now());
  if (!going_ || (lastRecordedSampleMs_ != 0 && now - lastRecordedSampleMs_ < kRunSampleEveryMs)) return;
  // Set before the write, so a failed write is not repeated on the next sample: after one at 20000
  // ms, the next attempt comes at 30000 ms or later.
  lastRecordedSampleMs_ = now;
  std::string temperatures;
  for (const ThermalZone& zone : kThermalZones)
    temperatures +=
        (temperatures.empty() ? "" : ", ") + std::string(zone.key) + " " + temperatureText(sample[zone.number]);
  // A lost sample is logged; the run's end says whether the run was recorded.
  if (Status s = history_.addEvidence(going_->id, {{now, "temperatures (°C)", temperatures}}); !s.ok())
    logln(LogLevel::error, "Load test sample not recorded:", s);
}

void LoadTestRun::finish(const std::string& outcome, const LoadTest& record, const std::string& failedZone,
                         float failedTemp) {
  if (!going_) return;
  Run run = std::move(*going_);
  going_.reset();
  run.outcome = outcome;
  run.endedMs = unixMs(env().clock->now());
  // endedMs must be set by now; whole seconds are kept, so 65400 ms gives 65.
  run.values.push_back({"duration", std::to_string(record.TimeLength),
                        std::to_string((*run.endedMs - run.startedMs) / 1000), "", "s"});
  LoadSample highest{};
  for (const LoadSample& sample : samples_)
    for (const ThermalZone& zone : kThermalZones)
      highest[zone.number] = std::max(highest[zone.number], sample[zone.number]);
  // A zone that could not be read has no highest temperature to show, and
  // only it failed for that.
  for (const ThermalZone& zone : kThermalZones) {
    const bool unreadable = unreadable_[zone.number];
    // The limit itself passes: with MaxTemp 80, a highest of 80 is passed and 80.5 failed.
    const bool failed = unreadable || highest[zone.number] > record.MaxTemp;
    const std::string measured =
        unreadable ? "unreadable" : samples_.empty() ? "" : temperatureText(highest[zone.number]);
    run.values.push_back({std::string("highest ") + zone.key, "at most " + temperatureText(record.MaxTemp), measured,
                          failed ? kFailed : kPassed, unreadable ? "" : "°C"});
  }
  if (!failedZone.empty()) {
    const bool unreadable = std::any_of(std::begin(kThermalZones), std::end(kThermalZones), [&](const ThermalZone& z) {
      return unreadable_[z.number] && failedZone == z.key;
    });
    const std::string at = unreadable ? "unreadable" : temperatureText(failedTemp) + " °C";
    run.values.push_back({"failing zone", "", failedZone + " (" + at + ")", kFailed, ""});
  }
  if (Status s = history_.finish(&run); !s.ok()) {
    // Kept for the poll reply until the next started() clears it.
    historyError_ = s.message();
    logln(LogLevel::error, "Load test run not recorded:", s);
  }
}

}  // namespace act
