/*
 * Samples a GPIO input about once a second through sysfs and keeps the level, the read error and
 * the levels seen for the polls and the verdict. startLoad() begins a session and leaves the slow
 * set-up to a loader task, which exports the line and starts the sampler task; unload() and an
 * expiry stop the sampler and unexport the line. An expiry takes loaderMutex_ and then mutex_
 * while the session's lock is held, so code holding either of them must not take the session's.
 */
#include "stations/trigger_input_station.h"

#include "platform/env.h"
#include "platform/log.h"
#include "service/default_headers.h"
#include "stations/decimal_text.h"
#include "stations/poll_reply.h"
#include "stations/verdict_update.h"

namespace act {
namespace {

constexpr const char* kLine = "216";

// Starts a fixed command line without waiting for it; logs a failure to start.
void startCommand(const std::string& line) {
  if (Status s = env().commands->startShell(line); !s.ok()) logf(LogLevel::error, "Failed to start cmd: %v", s);
}

std::string gpioRoot() { return env().paths.gpioRoot; }

}  // namespace

TriggerInputStation::TriggerInputStation(AbandonedSession abandoned)
    : session_({"Trigger input test", "sampling stopped", kAbandoned}, std::move(abandoned),
               [this] { stopOnExpiry(); }) {}

TriggerInputStation::~TriggerInputStation() { shutdown(); }

// Stops things in the order they can start each other: first the lease, so no expiry runs, then
// the loader, which could otherwise start a sampler after the reset below.
void TriggerInputStation::shutdown() {
  session_.shutdown();
  {
    MutexLock lock(loaderMutex_);
    if (loader_) loader_->stop();
  }
  MutexLock lock(mutex_);
  started_ = false;
  // Waits for the sampler with mutex_ held, which works because sample() does not take mutex_.
  sampler_.reset();
}

void TriggerInputStation::load() {
  evidence_.begin();
  startCommand(std::string("echo ") + kLine + " >" + gpioRoot() + "/export");
  // The export command is started without waiting for it, and gpio216/direction exists only once
  // the export has taken effect, so the second command needs this pause.
  env().clock->sleepFor(std::chrono::seconds(1));
  startCommand("echo in > " + gpioRoot() + "/gpio" + kLine + "/direction");

  MutexLock lock(mutex_);
  // A repeated load keeps the sampler that is already running.
  if (started_) return;
  started_ = true;
  // A task ended by an earlier unload may still be finishing its last sample.
  sampler_.reset();
  sampler_.emplace("gpio-sampler", [this](const StopSignal& stop) { sampleUntil(stop); });
}

void TriggerInputStation::startLoad() {
  {
    MutexLock lock(session_.mutex());
    session_.begin();
  }
  MutexLock lock(loaderMutex_);
  // The new task holds the previous loader and stops it before its own load(), so loads run one
  // after another and the request thread waits for none of them.
  loader_ = std::make_shared<Task>("gpio-loader", [this, previous = loader_](const StopSignal&) {
    if (previous) previous->stop();
    load();
  });
}

void TriggerInputStation::unload() {
  {
    MutexLock lock(session_.mutex());
    session_.end();
  }
  stopSampling();
}

// Only asks the sampler to stop, so the caller does not wait for a sample under way; the next
// load() or shutdown() waits for the task.
void TriggerInputStation::stopSampling() {
  {
    MutexLock lock(mutex_);
    started_ = false;
    if (sampler_) sampler_->requestStop();
  }
  startCommand(std::string("echo ") + kLine + " >" + gpioRoot() + "/unexport");
}

// Waits for a load under way, which could otherwise start the sampler after stopSampling() has
// run. The loader must therefore never take the session's lock or loaderMutex_, both held here.
void TriggerInputStation::stopOnExpiry() {
  {
    MutexLock lock(loaderMutex_);
    if (loader_) loader_->stop();
  }
  stopSampling();
}

bool TriggerInputStation::started() const {
  MutexLock lock(mutex_);
  return started_;
}

void TriggerInputStation::sample() {
  std::string text, output;
  Status read = readSysfsValue(gpioRoot() + "/gpio" + kLine + "/value", &text, &output);
  read = withProgramWords(read, output);
  if (!read.ok()) logf(LogLevel::error, "Failed to start cmd: %v", read);
  int64_t value = 0;
  Status parsed = parseDecimal(text, &value);
  if (!parsed.ok()) logf(LogLevel::error, "Failed to get trigger status: %v", parsed);
  triggerInputTestStatus_ = value != 0;
  // A failed read or parse is not evidence of either level, so it cannot help a "passed" along.
  if (read.ok() && parsed.ok()) evidence_.current()->note(value != 0 ? kFactInputHigh : kFactInputLow);
  MutexLock lock(errorMutex_);
  // The read error wins, since a parse error after a failed read is only its consequence.
  lastRead_ = !read.ok() ? read : parsed;
}

// A low level counts as "inactive": when only that was read, the text asks for "active".
std::string TriggerInputStation::missingEvidence() const {
  const std::shared_ptr<const StationEvidence> seen = evidence();
  const bool low = seen->has(kFactInputLow), high = seen->has(kFactInputHigh);
  if (low && high) return "";
  const char* missing = low ? "active" : high ? "inactive" : "active and inactive";
  return std::string("the service has not read the input ") + missing +
         " since this test was opened: switch it on and off with the test fixture first";
}

Status TriggerInputStation::lastRead() const {
  MutexLock lock(errorMutex_);
  return lastRead_;
}

void TriggerInputStation::sampleUntil(const StopSignal& stop) {
  while (!stop.fired()) {
    sample();
    // Passing stop lets a stop request cut the pause short.
    env().clock->sleepFor(std::chrono::seconds(1), &stop);
  }
}

void onTriggerInput(StationContext& context, const Request&, Response& response) {
  TemplateData page = stationPageData(context, Station::TriggerInput);
  setDefaultHeaders(response);
  context.shell.render("triggerinputtest.html", std::move(page), response);
}

void onTriggerInputLoad(TriggerInputStation& station, const Request&, Response&) { station.startLoad(); }

void onTriggerInputUnload(TriggerInputStation& station, const Request&, Response&) {
  station.unload();
}

// Answers from the latest sample and does not read the input itself.
void onTriggerInputPoll(TriggerInputStation& station, const Request&, Response& response) {
  station.renew();
  const Status read = station.lastRead();
  writePollResult(station.status(), response, read.ok() ? "" : read.message(), "", station.expired());
}

void onTriggerInputUpdate(const TriggerInputStation& station, StationContext& context, const Request& request,
                          Response& response) {
  logln(LogLevel::debug, "onTriggerInputUpdate called");
  updateStation(context, Station::TriggerInput, request, response, {station.missingEvidence(), station.evidence()});
}

}  // namespace act
