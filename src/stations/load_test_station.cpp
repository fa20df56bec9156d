#include "stations/load_test_station.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/env.h"
#include "platform/log.h"
#include "productdata/station_records.h"
#include "service/default_headers.h"
#include "stations/decimal_text.h"
#include "stations/verdict_update.h"

namespace act {
namespace {

constexpr std::string_view kStoppedByOperator = "Load test stopped by the operator";

struct Zone {
  int number;
  const char* key;  // of the poll reply
};
constexpr Zone kZones[] = {{0, "tempAO"}, {1, "tempCPU"}, {2, "tempGPU"}};

std::string zonePath(int zone) { return env().paths.thermalZonePrefix + std::to_string(zone) + "/temp"; }

// A thermal zone's temperature in °C into *celsius; false (and 0) when it
// cannot be read or parsed, which is logged.
bool readZone(int zone, float* celsius) {
  *celsius = 0;
  std::string text, output;
  if (Status s = readSysfsValue(zonePath(zone), &text, &output); !s.ok()) {
    logf(LogLevel::error, "Failed to start cmd: %s, %s", s, output);
    return false;
  }
  int64_t millidegrees = 0;
  if (Status s = parseDecimal(text, &millidegrees); !s.ok()) {
    logf(LogLevel::error, "Failed to get temperatures: %v", s);
    return false;
  }
  *celsius = static_cast<float>(millidegrees) / 1000.0f;
  return true;
}

// A 32-bit number in the same shortest form as the JSON replies (80, 45.5).
std::string floatText(float f) {
  json::Writer w(json::Writer::Layout::Compact);
  w.float32(f);
  return w.text();
}

}  // namespace

std::string timeToString(int64_t seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return text;
}

LoadTestStation::~LoadTestStation() { shutdown(); }

void LoadTestStation::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  stopMonitor_.fire();
  if (monitor_.joinable()) monitor_.join();
  // No stress program outlives the service; the run's status stays as it is
  // (the next start marks it "stopped").
  std::lock_guard<std::mutex> lock(mutex_);
  killProgramsLocked();
}

void LoadTestStation::killProgramsLocked() {
  for (const auto& process : {cpuTestCmd_, gpuTestCmd_}) {
    if (process && process->running()) process->kill();
  }
}

void LoadTestStation::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setStatusLocked("stopped");
  }
  // The first sample is taken here, so the page's first poll already shows
  // the temperatures however soon after start-up it comes.
  monitorCycle();
  monitor_ = std::thread([this] { monitorDevice(); });
}

void LoadTestStation::monitorDevice() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!samplingWantedLocked()) {
        asleep_ = true;
        wake_.wait(lock, [this] { return ending_ || samplingWantedLocked(); });
        asleep_ = false;
      }
      if (ending_) return;
    }
    if (!env().clock->sleepFor(std::chrono::seconds(1), &stopMonitor_)) return;
    monitorCycle();
  }
}

bool LoadTestStation::samplingWantedLocked() const {
  return loadTestStarted_ || (lastWatched_ && env().clock->now() - *lastWatched_ < kWatchedWindow);
}

void LoadTestStation::watched() {
  bool wasAsleep = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastWatched_ = env().clock->now();
    wasAsleep = asleep_;
  }
  if (!wasAsleep) return;
  monitorCycle();
  wake_.notify_all();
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

std::optional<LoadTestRefusal> LoadTestStation::startTest(const Request* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loadTestStarted_) {
    stopLocked(kStoppedByOperator);
    finishRunLocked();
    return std::nullopt;
  }
  if (!info_.activated()) {
    logln(LogLevel::warning, std::string("Load test not started: ") + kNotActivated);
    return LoadTestRefusal{LoadTestRefusal::Why::NotActivated, Status::Error(kNotActivated)};
  }
  const int64_t timeLength = records_.loadTest().TimeLength;
  const std::string seconds = std::to_string(timeLength);
  Run run = history_.start(RunKind::LoadTest, request, Station::LoadTest);
  if (Status s = history_.begin(&run); !s.ok()) return LoadTestRefusal{LoadTestRefusal::Why::NotRecorded, s};
  // A program that does not start ends the run before it began.
  auto notStarted = [&](const Status& s) {
    logf(LogLevel::error, "Failed to start cmd: %v", s);
    run.outcome = kFailed;
    run.steps = {runStep("Stress programs started", s)};
    if (Status recorded = history_.finish(&run); !recorded.ok()) logln(LogLevel::error, "Run not recorded:", recorded);
    return std::nullopt;
  };
  if (Status s = env().commands->start({"stress-ng", "--matrix", "0", "-t", seconds}, "", &cpuTestCmd_); !s.ok())
    return notStarted(s);
  if (Status s = env().commands->start({"./gputest", seconds}, "./gputest", &gpuTestCmd_); !s.ok()) {
    cpuTestCmd_->kill();
    return notStarted(s);
  }
  loadTestStarted_ = true;
  runSampled_ = false;
  runSamples_.clear();
  runUnreadable_ = {};
  run_ = std::move(run);
  lastRecordedSampleMs_ = 0;
  historyError_.clear();
  status_.FailedZone.clear();
  status_.FailedTemp = 0;
  // A stored record never shows an earlier run's maximum beside this run's verdict.
  records_.updateLoadTest([](LoadTest& t) { t.HighestTemp = 0; });
  setStatusLocked("started");
  finishTime_ = env().clock->now() + std::chrono::seconds(timeLength);
  logln("Load test started");
  wake_.notify_all();
  return std::nullopt;
}

void LoadTestStation::stopTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopLocked(kStoppedByOperator);
  finishRunLocked();
}

void LoadTestStation::stopLocked(std::string_view logLine) {
  killProgramsLocked();
  loadTestStarted_ = false;
  setStatusLocked("stopped");
  logln(std::string(logLine));
}

void LoadTestStation::monitorCycle() {
  float samples[3];
  bool readable[3];
  for (const Zone& zone : kZones) readable[zone.number] = readZone(zone.number, &samples[zone.number]);
  const float ao = samples[0], cpu = samples[1], gpu = samples[2];
  std::lock_guard<std::mutex> lock(mutex_);
  status_.TempAO = ao;
  status_.TempCPU = cpu;
  status_.TempGPU = gpu;
  status_.Unreadable.clear();
  for (const Zone& zone : kZones)
    if (!readable[zone.number]) status_.Unreadable.push_back(zone.key);
  if (!loadTestStarted_) return;
  if (!info_.activated()) {
    logln(LogLevel::warning, std::string("Load test ended without a result: ") + kNotActivated);
    stopLocked();
    finishRunLocked();
    return;
  }

  float maxTemp = 0;
  records_.updateLoadTest([&](LoadTest& t) {
    t.TempAO = ao;
    t.TempCPU = cpu;
    t.TempGPU = gpu;
    for (const Zone& zone : kZones) {
      // The run's first sample starts its maximum afresh.
      if (readable[zone.number] && (!runSampled_ || samples[zone.number] > t.HighestTemp)) {
        t.HighestTemp = samples[zone.number];
        runSampled_ = true;
      }
    }
    maxTemp = t.MaxTemp;
  });
  if (runSamples_.size() < kMaxRunSamples) runSamples_.push_back({ao, cpu, gpu});
  recordSampleLocked({ao, cpu, gpu});

  auto remaining = finishTime_ - env().clock->now();
  if (remaining < remaining.zero()) remaining = remaining.zero();
  status_.RemainingTime = timeToString(std::chrono::duration_cast<std::chrono::seconds>(remaining).count());

  // A zone that cannot be read could be above the maximum: the run cannot pass.
  for (const Zone& zone : kZones) {
    if (readable[zone.number]) continue;
    logln(LogLevel::error, "Load test failed: thermal zone", zone.number, "(" + zonePath(zone.number) + ")",
          "cannot be read");
    runUnreadable_[zone.number] = true;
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
    const Zone* hottest = &kZones[0];
    for (const Zone& zone : kZones)
      if (samples[zone.number] > samples[hottest->number]) hottest = &zone;
    status_.FailedZone = hottest->key;
    status_.FailedTemp = samples[hottest->number];
    logln(LogLevel::error, "Load test failed:", hottest->key, "at", floatText(status_.FailedTemp), "above",
          floatText(maxTemp));
    stopLocked();
    setVerdictLocked("failed");
  }
  finishRunLocked();
}

void LoadTestStation::recordSampleLocked(const LoadSample& sample) {
  const int64_t now = unixMs(env().clock->now());
  if (!run_ || (lastRecordedSampleMs_ != 0 && now - lastRecordedSampleMs_ < kRunSampleEveryMs)) return;
  lastRecordedSampleMs_ = now;
  std::string temperatures;
  for (const Zone& zone : kZones)
    temperatures += (temperatures.empty() ? "" : ", ") + std::string(zone.key) + " " + floatText(sample[zone.number]);
  // A lost sample is logged; the run's end says whether the run was recorded.
  if (Status s = history_.addEvidence(run_->id, {{now, "temperatures (°C)", temperatures}}); !s.ok())
    logln(LogLevel::error, "Load test sample not recorded:", s);
}

void LoadTestStation::finishRunLocked() {
  if (!run_ || loadTestStarted_) return;
  Run run = std::move(*run_);
  run_.reset();
  const LoadTest record = records_.loadTest();
  run.outcome = status_.Status;
  run.endedMs = unixMs(env().clock->now());
  run.values.push_back({"duration", std::to_string(record.TimeLength),
                        std::to_string((*run.endedMs - run.startedMs) / 1000), "", "s"});
  LoadSample highest{};
  for (const LoadSample& sample : runSamples_)
    for (const Zone& zone : kZones) highest[zone.number] = std::max(highest[zone.number], sample[zone.number]);
  // A zone that could not be read has no highest temperature to show, and
  // only it failed for that.
  for (const Zone& zone : kZones) {
    const bool unreadable = runUnreadable_[zone.number];
    const bool failed = unreadable || highest[zone.number] > record.MaxTemp;
    const std::string measured = unreadable ? "unreadable" : runSamples_.empty() ? "" : floatText(highest[zone.number]);
    run.values.push_back({std::string("highest ") + zone.key, "at most " + floatText(record.MaxTemp), measured,
                          failed ? kFailed : kPassed, unreadable ? "" : "°C"});
  }
  if (!status_.FailedZone.empty()) {
    const bool unreadable = std::any_of(std::begin(kZones), std::end(kZones), [&](const Zone& z) {
      return runUnreadable_[z.number] && status_.FailedZone == z.key;
    });
    const std::string at = unreadable ? "unreadable" : floatText(status_.FailedTemp) + " °C";
    run.values.push_back({"failing zone", "", status_.FailedZone + " (" + at + ")", kFailed, ""});
  }
  if (Status s = history_.finish(&run); !s.ok()) {
    historyError_ = s.message();
    logln(LogLevel::error, "Load test run not recorded:", s);
  }
}

std::string LoadTestStation::pollReply(std::string* status, bool withSamples, const std::string& saveError) const {
  std::lock_guard<std::mutex> lock(mutex_);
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
  w.key("historyError").string(historyError_);
  w.key("saveError").string(saveError);
  if (withSamples) {
    w.key("samples").beginArray();
    for (const LoadSample& s : runSamples_) {
      w.beginArray();
      for (float t : s) w.float32(t);
      w.endArray();
    }
    w.endArray();
  }
  w.endObject();
  return w.status().ok() ? w.text() : std::string();
}

void onJetsonLoad(StationContext& context, const Request&, Response& response) {
  const LoadTest record = context.records.loadTest();
  TemplateData page = stationPageData(context, Station::LoadTest);
  page.set("MaxTemp", floatText(record.MaxTemp));
  page.set("TimeLength", timeToString(record.TimeLength));
  setDefaultHeaders(response);
  context.shell.render("jetsonloadtest.html", std::move(page), response);
}

void onLoadTest(LoadTestStation& station, const Request& request, Response& response) {
  setDefaultHeaders(response);
  // Stops the run instead when one is going.
  if (std::optional<LoadTestRefusal> refusal = station.startTest(&request)) {
    if (refusal->why == LoadTestRefusal::Why::NotRecorded) return replyNotRecorded(refusal->reason, response);
    replyPlainText(response, 409, refusal->reason.message());
  }
}

void onLoadPollStatus(LoadTestStation& station, StationContext& context, const Request& request,
                      Response& response) {
  station.watched();
  std::string status;
  const bool samples = request.param("samples") == "1";
  std::string reply = station.pollReply(&status, samples);
  if (reply.empty()) return;
  // A result the product info did not take is not shown as recorded: the
  // reply says why and the menu keeps what the file holds; each poll tries again.
  Status saved;
  if (status != "started") saved = context.saver.saveOrLog();
  if (saved.ok()) {
    context.verdicts.markMenu(Station::LoadTest, status);
  } else {
    reply = station.pollReply(&status, samples, saved.message());
  }
  setDefaultHeaders(response);
  response.write(reply);
}

}  // namespace act
