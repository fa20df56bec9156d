/*
 * Drives a run from start to verdict: startTest records it, launches the programs and sets
 * finishTime_; monitorCycle then samples the zones and ends it as passed, failed or stopped. Both
 * work on status_ and loadTestStarted_ under mutex_. Ending has a fixed order: stopLocked clears
 * the flag and writes "stopped", setVerdictLocked may replace that with a verdict, and
 * finishRunLocked last copies the final status into the history. The monitor task sleeps on wake_
 * until a run starts, a poll arrives or the station shuts down.
 */
#include "stations/load_test_station.h"

#include <cstdio>

#include "json/writer.h"
#include "platform/env.h"
#include "platform/log.h"
#include "productdata/station_records.h"
#include "stations/load_test_zones.h"
#include "stations/verdict_update.h"

namespace act {
namespace {

constexpr std::string_view kStoppedByOperator = "Load test stopped by the operator";

}  // namespace

std::string timeToString(int64_t seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return text;
}

LoadTestStation::~LoadTestStation() { shutdown(); }

// The lock is released before monitor_.stop() because the task needs mutex_ to finish its cycle
// and to see ending_; holding it here would deadlock. The programs are killed after the task has
// ended.
void LoadTestStation::shutdown() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
  }
  wake_.notifyAll();
  monitor_.stop();
  // No stress program outlives the service; the run's status stays as it is
  // (the next start marks it "stopped").
  MutexLock lock(mutex_);
  programs_.kill();
}

void LoadTestStation::start() {
  {
    MutexLock lock(mutex_);
    setStatusLocked("stopped");
  }
  // The first sample is taken here, so the page's first poll already shows
  // the temperatures however soon after start-up it comes.
  monitorCycle();
  monitor_.start("load-monitor", [this](const StopSignal& stop) { monitorDevice(stop); });
}

void LoadTestStation::monitorDevice(const StopSignal& stop) {
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (!samplingWantedLocked()) {
        // Tells watched() that the temperatures are old and that it must sample itself.
        asleep_ = true;
        wake_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return ending_ || samplingWantedLocked(); });
        asleep_ = false;
      }
      if (ending_) return;
    }
    // Slept without the lock, so starts, stops and polls get through; a false result ends the
    // task.
    if (!env().clock->sleepFor(std::chrono::seconds(1), &stop)) return;
    monitorCycle();
  }
}

bool LoadTestStation::samplingWantedLocked() const {
  // A poll 9 s ago still counts, one 10 s ago does not; before the first poll lastWatched_ is
  // empty and only a run counts.
  return loadTestStarted_ || (lastWatched_ && env().clock->now() - *lastWatched_ < kWatchedWindow);
}

void LoadTestStation::watched() {
  bool wasAsleep = false;
  {
    MutexLock lock(mutex_);
    lastWatched_ = env().clock->now();
    wasAsleep = asleep_;
  }
  if (!wasAsleep) return;
  monitorCycle();
  // Comes after lastWatched_ is set, so the wait's condition holds; the woken task sleeps a second
  // before its own cycle.
  wake_.notifyAll();
}

void LoadTestStation::setStatusLocked(const std::string& status) {
  status_.Status = status;
  records_.updateLoadTest([&](LoadTest& t) { t.Status = status; });
}

void LoadTestStation::setVerdictLocked(const std::string& verdict) {
  setStatusLocked(verdict);
  // A deactivation clears the record before the statuses: one that ran since
  // the cycle's check may have cleared them before this verdict landed.
  if (!info_.activated()) {
    setStatusLocked("stopped");
  } else if (verdicts_ != nullptr) {
    verdicts_->countVerdict(Station::LoadTest, verdict);
  }
}

Status LoadTestStation::startTest(const Request* request) {
  MutexLock lock(mutex_);
  if (loadTestStarted_) {
    stopLocked(kStoppedByOperator);
    finishRunLocked();
    return Status::OK();
  }
  if (!info_.activated()) {
    logln(LogLevel::warning, std::string("Load test not started: ") + kNotActivated);
    return Status::InvalidInput(kNotActivated);
  }
  const int64_t timeLength = records_.loadTest().TimeLength;
  // Recorded before any program starts, so a run the history refuses starts none. Rewrapped as
  // IoError because the route answers InvalidInput with 409 and other failures differently.
  if (Status s = run_.open(request); !s.ok()) return Status::IoError(s.message());
  // A program that does not start ends the run before it began.
  if (Status s = programs_.start(timeLength); !s.ok()) {
    logf(LogLevel::error, "Failed to start cmd: %v", s);
    run_.notStarted(s);
    return Status::OK();
  }
  loadTestStarted_ = true;
  runSampled_ = false;
  run_.started();
  status_.FailedZone.clear();
  status_.FailedTemp = 0;
  // A stored record never shows an earlier run's maximum beside this run's verdict.
  records_.updateLoadTest([](LoadTest& t) { t.HighestTemp = 0; });
  setStatusLocked("started");
  finishTime_ = env().clock->now() + std::chrono::seconds(timeLength);
  logln("Load test started");
  wake_.notifyAll();
  return Status::OK();
}

void LoadTestStation::stopTest() {
  MutexLock lock(mutex_);
  stopLocked(kStoppedByOperator);
  finishRunLocked();
}

// Leaves the history record open: finishRunLocked closes it with status_.Status, so a caller with
// a verdict sets it between the two calls.
void LoadTestStation::stopLocked(std::string_view logLine) {
  programs_.kill();
  loadTestStarted_ = false;
  setStatusLocked("stopped");
  logln(std::string(logLine));
}

void LoadTestStation::monitorCycle() {
  float samples[3];
  bool readable[3];
  // Read before the lock is taken, so a slow zone file does not hold up polls or a stop. readZone
  // stores 0 on failure, so each sample is set.
  for (const ThermalZone& zone : kThermalZones)
    readable[zone.number] = readZone(zone.number, &samples[zone.number]).ok();
  const float ao = samples[0], cpu = samples[1], gpu = samples[2];
  MutexLock lock(mutex_);
  status_.TempAO = ao;
  status_.TempCPU = cpu;
  status_.TempGPU = gpu;
  status_.Unreadable.clear();
  for (const ThermalZone& zone : kThermalZones)
    if (!readable[zone.number]) status_.Unreadable.push_back(zone.key);
  if (!loadTestStarted_) return;
  if (!info_.activated()) {
    logln(LogLevel::warning, std::string("Load test ended without a result: ") + kNotActivated);
    stopLocked();
    finishRunLocked();
    return;
  }

  float maxTemp = 0;
  records_.updateLoadTest([&](LoadTest& t) ACT_REQUIRES(mutex_) {  // run here, under the lock
    t.TempAO = ao;
    t.TempCPU = cpu;
    t.TempGPU = gpu;
    // With first readings of 41, 45.5 and 43 the maximum becomes 41, then 45.5, and stays there.
    for (const ThermalZone& zone : kThermalZones) {
      // The run's first sample starts its maximum afresh.
      if (readable[zone.number] && (!runSampled_ || samples[zone.number] > t.HighestTemp)) {
        t.HighestTemp = samples[zone.number];
        runSampled_ = true;
      }
    }
    maxTemp = t.MaxTemp;
  });
  // Added before the decision, so the sample that ends a run reaches run_ before finish reads its
  // samples.
  run_.sample({ao, cpu, gpu});

  auto remaining = finishTime_ - env().clock->now();
  // The deciding cycle usually comes after finishTime_; clamping keeps a negative time out of the
  // reply and gives the pass check one value to compare with.
  if (remaining < remaining.zero()) remaining = remaining.zero();
  status_.RemainingTime = timeToString(std::chrono::duration_cast<std::chrono::seconds>(remaining).count());

  // A zone that cannot be read could be above the maximum: the run cannot pass.
  for (const ThermalZone& zone : kThermalZones) {
    if (readable[zone.number]) continue;
    logln(LogLevel::error, "Load test failed: thermal zone", zone.number, "(" + zonePath(zone.number) + ")",
          "cannot be read");
    run_.markUnreadable(zone.number);
    status_.FailedZone = zone.key;
    status_.FailedTemp = 0;
    stopLocked();
    setVerdictLocked("failed");
    finishRunLocked();
    return;
  }
  if (remaining == remaining.zero() && status_.Status == "started") {
    stopLocked("Load test passed");
    setVerdictLocked("passed");
  }
  // Checked after the end time, so a last sample above the maximum still fails the run.
  if (ao > maxTemp || cpu > maxTemp || gpu > maxTemp) {
    // Temperatures of 70, 91 and 88 against a maximum of 90 name tempCPU at 91; on a tie the
    // earlier zone stays, as the comparison is strict.
    const ThermalZone* hottest = &kThermalZones[0];
    for (const ThermalZone& zone : kThermalZones)
      if (samples[zone.number] > samples[hottest->number]) hottest = &zone;
    status_.FailedZone = hottest->key;
    status_.FailedTemp = samples[hottest->number];
    logln(LogLevel::error, "Load test failed:", hottest->key, "at", temperatureText(status_.FailedTemp), "above",
          temperatureText(maxTemp));
    stopLocked();
    setVerdictLocked("failed");
  }
  finishRunLocked();
}

void LoadTestStation::finishRunLocked() {
  // Does nothing while a run is going or once it is closed, so a cycle or a stop can call it
  // without checking first.
  if (loadTestStarted_ || !run_.going()) return;
  run_.finish(status_.Status, records_.loadTest(), status_.FailedZone, status_.FailedTemp);
}

// The status and the text come from one hold of the lock, so the route's choice to save matches
// the text returned with it.
std::string LoadTestStation::pollReply(std::string* status, bool withSamples, const std::string& saveError) const {
  MutexLock lock(mutex_);
  *status = status_.Status;
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  w.key("remainingTime").string(status_.RemainingTime);
  w.key("tempAO").float32(status_.TempAO);
  w.key("tempCPU").float32(status_.TempCPU);
  w.key("tempGPU").float32(status_.TempGPU);
  w.key("status").string(status_.Status);
  w.key("unreadable").beginArray();
  for (const auto& key : status_.Unreadable) w.string(key);
  w.endArray();
  w.key("failedZone").string(status_.FailedZone);
  w.key("failedTemp").float32(status_.FailedTemp);
  w.key("historyError").string(run_.historyError());
  w.key("saveError").string(saveError);
  if (withSamples) {
    w.key("samples").beginArray();
    for (const LoadSample& s : run_.samples()) {
      w.beginArray();
      for (float t : s) w.float32(t);
      w.endArray();
    }
    w.endArray();
  }
  w.endObject();
  return w.status().ok() ? w.text() : std::string();
}

}  // namespace act
