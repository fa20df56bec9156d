#include "board/board.h"

#include <algorithm>

#include "board/board_lines.h"
#include "board/commands.h"
#include "board/line_text.h"
#include "board/replies.h"
#include "board/version.h"
#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/workdir_files.h"

namespace act {

// One run of the board: from enable() to stop().
struct Board::Run {
  StopSignal stop;  // ends every pause of the run at once
  std::mutex mutex;
  std::condition_variable changed;  // a read failure or the stop
  bool readFailed = false;          // guarded by mutex
  Status failure;                   // guarded by mutex
  bool settled = false;  // the board answered a lease just before: its first connect needs no settling
  std::thread thread;
};

const char* boardReachText(BoardReach reach) {
  switch (reach) {
    case BoardReach::unknown: return "";
    case BoardReach::connecting: return "connecting";
    case BoardReach::ready: return "ready";
    case BoardReach::noAnswer: return "no answer";
    case BoardReach::missing: return "missing";
  }
  return "";
}

const char* boardStateText(BoardState state) {
  switch (state) {
    case BoardState::outOfService: return "I/O board out of service";
    case BoardState::none: return "no I/O board in this product";
    case BoardState::connecting: return "I/O board connecting";
    case BoardState::inService: return "I/O board in service";
    case BoardState::reconnecting: return "I/O board lost, reconnecting";
  }
  return "";
}

namespace {

BoardLink::ReplyMatcher replyHeadBeginsWith(std::string key) {
  return [key = std::move(key)](const std::string& raw) { return headBeginsWith(raw, key); };
}

// The line that sets relay 1 to value ("on" or "off").
std::string relayLine(const char* value) { return std::string(druv6::kRelayCommand) + " " + value; }

}  // namespace

Board::Board(Hooks hooks)
    : hooks_(std::move(hooks)),
      link_([this](const std::string& raw, BoardLink::TimePoint t) { onLine(raw, t); },
            [this](const Status& s) { onReadFailure(s); }) {}

Board::~Board() { shutdown(); }

void Board::shutdown() {
  {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (std::exchange(shutDown_, true)) return;
    stopLocked();
    link_.close();
  }
  leds_.stop();
}

BoardState Board::state() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

void Board::setState(BoardState state) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (state == state_) return;
  state_ = state;
  metrics_.inService.set(state == BoardState::inService ? 1 : 0);
  if (hooks_.stateChanged) hooks_.stateChanged(state);
}

void Board::addMetricsTo(metrics::Registry& registry) const {
  registry.add("activation_service_board_in_service", "1 while the I/O board is connected, initialised and read.",
               metrics_.inService);
  registry.add("activation_service_board_reconnects_total",
               "Times the I/O board was back in service after a failed read (unplugged, reset).", metrics_.reconnects);
  registry.add("activation_service_board_scans_total",
               "Scans of the serial device paths for the I/O board (one per scan, not per path).", metrics_.scans);
  registry.add("activation_service_board_scans_without_board_total",
               "Scans of every serial device path that no I/O board answered.", metrics_.scansWithoutBoard);
  registry.add("activation_service_board_watchdog_armed", "1 while the I/O board's watchdog is armed and fed.",
               metrics_.watchdogArmed);
  registry.add("activation_service_board_watchdog_feeds_total", "Watchdog feeds written to the I/O board.",
               metrics_.watchdogFeeds);
  registry.addRead("activation_service_board_info", "The I/O board's firmware version, read when put in service.",
                   metrics::Type::gauge, [this] {
                     const std::string version = firmware();
                     if (version.empty() || version == kCannotConnect) return std::vector<metrics::Sample>{};
                     return std::vector<metrics::Sample>{{{{"firmware", version}}, 1}};
                   });
  forwarder_.metrics().addTo(registry);
  lighting_.addTo(registry);
}

std::string Board::firmware() const {
  std::lock_guard<std::mutex> lock(firmwareMutex_);
  return firmware_;
}

std::string Board::awaitFirmware(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(firmwareMutex_);
  if (!firmwareRead_.wait_for(lock, bound, [this] { return !versionPending_; })) return "";
  return firmware_;
}

std::string Board::heldBy() const {
  std::lock_guard<std::mutex> lock(holdersMutex_);
  std::string text;
  for (const auto& holder : holders_) text += (text.empty() ? "" : " and ") + holder;
  return text;
}

void Board::onLine(const std::string& raw, BoardLink::TimePoint readTime) {
  // An event is queued before anything else, so logging never delays it.
  const LineKind kind = handleDruv6Line(raw, readTime, mirrors_, deviceInfo_, forwarder_);
  logln(LogLevel::debug, "Druv6 data received:", raw);
  if (logEnabled(LogLevel::debug)) logln(LogLevel::debug, hexBytes(raw));
  if (kind != LineKind::trigger) return;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard<std::mutex> lock(tapMutex_);
    waiters.swap(triggerWaiters_);
  }
  for (auto& done : waiters) done();
}

void Board::onReadFailure(const Status& s) {
  answeredLease_ = false;  // unplugged or restarted
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard<std::mutex> lock(tapMutex_);
    waiters.swap(lossWaiters_);
  }
  for (auto& done : waiters) done();
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    run = failureTarget_;
  }
  if (!run) {
    logf(LogLevel::warning, "Failed to read from serial port: %v", s);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->readFailed = true;
    run->failure = s;
  }
  run->changed.notify_all();
}

// ---- commands and queries ----

bool Board::command(const std::string& command, const std::string& value, const std::string& check,
                    const std::string& compareCommand, const std::string& compareValue) {
  if (!inService_) {
    logln(LogLevel::debug, "Board out of service, not sent:", command, value);
    return false;
  }
  return exchange(command, value, check, compareCommand, compareValue);
}

bool Board::exchange(const std::string& command, const std::string& value, const std::string& check,
                     const std::string& compareCommand, const std::string& compareValue) {
  if (hasControlChar(command) || hasControlChar(value)) {
    logln(LogLevel::warning, "Refused DRUV6 command with a control character");
    return false;
  }
  // The board gets the line end; the log shows the command without it.
  const std::string shown = command + (value.empty() ? "" : " " + value);
  const std::string line = shown + druv6::kLineEnd;
  logln(LogLevel::debug, "Actually execute command:", shown);
  std::optional<std::string> reply;
  Status s = link_.request(line, replyHeadBeginsWith(check.empty() ? command : check), kCommandDeadline, &reply);
  if (!s.ok()) {
    logf(LogLevel::error, "Failed to execute DRUV6 command %s: %v", shown, s);
    return false;
  }
  if (!reply) {
    logln(LogLevel::warning, shown + " - deadline reached");
    return false;
  }
  logln(LogLevel::debug, shown + " - response received");
  std::string head, replyValue;
  getCommandFromDruv(*reply, druv6::kReplySeparator, &head);
  prepareStringFromDruv(*reply, druv6::kReplySeparator, &replyValue);
  return !compareCommand.empty() && !compareValue.empty() && head == compareCommand && replyValue == compareValue;
}

bool Board::connectToSerial(StopSignal* stop, bool* opened) {
  logln(LogLevel::debug, "connectToSerial called");
  metrics_.scans.inc();
  const RE2 versionPattern(druv6::kVersionPattern, RE2::Quiet);
  for (int i = 0; i < kSerialDeviceCount && !(stop && stop->fired()); ++i) {
    const std::string path = env().paths.serialDevicePrefix + std::to_string(i);
    env().commands->runShell("sudo chmod o+rw " + path, command_limits::kFileMode);
    env().commands->runShell("stty -F " + path + " " + kSerialLineSettings, command_limits::kLineSettings);
    std::shared_ptr<SerialPort> port;
    if (!SerialPort::open(path, &port).ok()) continue;
    if (opened != nullptr) *opened = true;
    link_.attach(port);  // the port from before stays read until now
    if (!env().clock->sleepFor(kReplyReaderStartPause, stop)) return false;
    std::optional<std::string> reply;
    const std::string line = std::string(druv6::kGet) + druv6::kVersionName + druv6::kLineEnd;
    Status s = link_.request(
        line, [&](const std::string& raw) { return queryAnswer(raw, druv6::kVersionName, versionPattern).has_value(); },
        kVersionReplyBound, &reply);
    if (!s.ok()) logf(LogLevel::error, "Failed to write to serial port: %v", s);
    const std::string version = reply ? *queryAnswer(*reply, druv6::kVersionName, versionPattern) : "";
    if (version.empty()) {
      runJwd_ = false;
      link_.close();
      continue;
    }
    logln(path + " connected");
    runJwd_ = CompareVersions(version, kMinWatchdogVersion) >= 0;
    return true;
  }
  if (!(stop && stop->fired())) metrics_.scansWithoutBoard.inc();
  return false;
}

bool Board::connectForQuery(bool wait, StopSignal* stop) {
  Clock& clock = *env().clock;
  const auto first = clock.now();
  bool connected = connectToSerial(stop);
  while (!connected && wait && !(stop && stop->fired()) && clock.now() - first < kConnectWaitLimit) {
    connected = connectToSerial(stop);
  }
  return connected;
}

std::string Board::query(const std::string& name, bool wait, const std::string& pattern, StopSignal* stop) {
  if (!connectForQuery(wait, stop)) return kCannotConnect;
  const RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) logf(LogLevel::error, "'%s' check failed\n", pattern);
  logln(LogLevel::debug, name + ": Start reading from serial");
  std::optional<std::string> reply;
  Status s = link_.request(
      druv6::kGet + name + druv6::kLineEnd,
      [&](const std::string& raw) { return queryAnswer(raw, name, re).has_value(); }, kQueryReplyBound, &reply);
  if (!s.ok()) logf(LogLevel::error, "Failed to write to serial port: %v", s);
  return reply ? *queryAnswer(*reply, name, re) : "";
}

// ---- service ----

void Board::enable() {
  logln(LogLevel::debug, "enableDruv6 called");
  std::lock_guard<std::mutex> lock(serviceMutex_);
  if (leases_ > 0) return;  // the last lease gives the board back
  stopLocked();
  if (!hooks_.productHasBoard()) {
    setState(BoardState::none);
    link_.close();
    return;
  }
  setState(BoardState::connecting);
  auto run = std::make_shared<Run>();
  run->settled = answeredLease_.exchange(false);
  {
    std::lock_guard<std::mutex> failures(runMutex_);
    failureTarget_ = run;
  }
  {
    std::lock_guard<std::mutex> firmware(firmwareMutex_);
    versionPending_ = true;
  }
  run->thread = std::thread([this, run] { runBoard(*run); });
  run_ = std::move(run);
}

std::string Board::enableAndAwaitVersion(std::chrono::milliseconds bound) {
  uint64_t before;
  {
    std::lock_guard<std::mutex> lock(firmwareMutex_);
    before = versionReads_;
  }
  enable();
  std::unique_lock<std::mutex> lock(firmwareMutex_);
  if (!firmwareRead_.wait_for(lock, bound, [&] { return versionReads_ > before; })) return "";
  return firmware_;
}

Board::ServiceOutcome Board::enableAndAwaitService() {
  uint64_t initialisedBefore;
  {
    std::lock_guard<std::mutex> lock(firmwareMutex_);
    initialisedBefore = initialisations_;
  }
  ServiceOutcome outcome;
  outcome.version = enableAndAwaitVersion(kVersionReadBound);
  if (outcome.version.empty() || outcome.version == kCannotConnect) return outcome;
  std::unique_lock<std::mutex> lock(firmwareMutex_);
  outcome.initialised =
      firmwareRead_.wait_for(lock, kInitialiseBound, [&] { return initialisations_ > initialisedBefore; });
  return outcome;
}

std::string Board::outOfServiceReason() const {
  if (const std::string holder = heldBy(); !holder.empty()) return "the I/O board is held by " + holder;
  switch (state()) {
    case BoardState::inService: return "";
    case BoardState::none: return "this product has no I/O board";
    case BoardState::connecting: return "the I/O board is being scanned for and initialised";
    case BoardState::reconnecting: return "the I/O board was lost and is being connected again";
    case BoardState::outOfService: break;
  }
  return "the I/O board is out of service";
}

bool Board::setRelay(bool on) {
  const char* value = on ? druv6::kRelayOn : druv6::kRelayOff;
  if (!inService_) return command(druv6::kRelayCommand, value);  // logs that it was not sent
  if (on) relayLeftOn_ = true;  // before the write: a stop that cuts the pulse short must find it
  if (!command(druv6::kRelayCommand, value, "", relayLine(value), druv6::kOk)) {
    if (!on) logln(LogLevel::warning, "Relay 1 left on: it is switched off when the I/O board answers again");
    return false;
  }
  if (!on) relayLeftOn_ = false;
  return true;
}

bool Board::restoreRelay(const char* cause) {
  if (!relayLeftOn_) return true;
  if (!exchange(druv6::kRelayCommand, druv6::kRelayOff, "", relayLine(druv6::kRelayOff), druv6::kOk)) {
    logln(LogLevel::warning, std::string("Relay 1 left on (") + cause +
                                 "): the I/O board did not confirm it off; it is switched off when the board "
                                 "answers again");
    return false;
  }
  relayLeftOn_ = false;
  logln(LogLevel::warning, std::string("Relay 1 switched off: its pulse was cut short (") + cause + ")");
  return true;
}

void Board::stop() {
  std::lock_guard<std::mutex> lock(serviceMutex_);
  stopLocked();
}

void Board::stopLocked() {
  logln(LogLevel::debug, "stopDruv6 called");
  if (inService_) restoreRelay("the I/O board was taken out of service");
  stopWatchdog();  // disarms the board's watchdog while the port is still open
  inService_ = false;
  runJwd_ = false;
  std::shared_ptr<Run> run = std::exchange(run_, nullptr);
  if (run) {
    run->stop.fire();
    { std::lock_guard<std::mutex> wake(run->mutex); }
    run->changed.notify_all();
    link_.cancelPending();  // a reply the run waits for
    run->thread.join();
    setState(BoardState::outOfService);
  }
  stopWatchdog();  // one the run started as it was stopped
  // The port stays open and read: whoever takes the board next replaces it by
  // its own scan, so no line waits unread meanwhile.
  std::lock_guard<std::mutex> failures(runMutex_);
  failureTarget_.reset();
}

BoardLease Board::take(std::string holder) {
  if (!holder.empty()) {
    std::lock_guard<std::mutex> lock(holdersMutex_);
    holders_.push_back(holder);
  }
  std::lock_guard<std::mutex> lock(serviceMutex_);
  ++leases_;
  stopLocked();
  answeredLease_ = false;  // until the lease's own scan finds the board
  return BoardLease(*this, std::move(holder));
}

void Board::giveBack(const std::string& holder) {
  if (!holder.empty()) {
    std::lock_guard<std::mutex> lock(holdersMutex_);
    if (auto it = std::find(holders_.begin(), holders_.end(), holder); it != holders_.end()) holders_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (--leases_ > 0) return;
  }
  enable();
}

void Board::runBoard(Run& run) {
  logln(LogLevel::debug, "runDruv6 called");
  const std::string version = query(druv6::kVersionName, true, druv6::kVersionPattern, &run.stop);
  {
    std::lock_guard<std::mutex> lock(firmwareMutex_);
    firmware_ = version;
    ++versionReads_;
    versionPending_ = false;
  }
  firmwareRead_.notify_all();
  if (run.stop.fired()) return;
  inService_ = true;
  bool lost = false;
  while (initialise(run)) {
    if (lost) metrics_.reconnects.inc();
    setState(BoardState::inService);
    {
      std::lock_guard<std::mutex> initialised(firmwareMutex_);
      ++initialisations_;
    }
    firmwareRead_.notify_all();
    if (runJwd_) startWatchdog();
    std::unique_lock<std::mutex> lock(run.mutex);
    run.changed.wait(lock, [&] { return run.readFailed || run.stop.fired(); });
    if (run.stop.fired()) break;
    logf(LogLevel::error, "runDruv6 failed read: %v", run.failure);
    logf(LogLevel::error, "Failed to read from serial port: %v", run.failure);
    lock.unlock();
    lost = true;
    setState(BoardState::reconnecting);
    link_.close();
  }
  logln(LogLevel::debug, "Stop reading from serial");
}

bool Board::initialise(Run& run) {
  logln(LogLevel::debug, "initDruv6 called");
  bool reset = false;
  if (!connectLoop(run, &reset)) return false;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.readFailed = false;
  }
  logln(LogLevel::debug, "after runConnectSerialLoop");
  restoreRelay("the I/O board was out of service during its pulse");
  // A board that answered a lease moment ago has not restarted: it needs no
  // time to settle, and a station's board is back in service sooner.
  const bool settled = std::exchange(run.settled, false) && !reset;
  Clock& clock = *env().clock;
  if (!settled && !clock.sleepFor(kInitSettlePause, &run.stop)) return false;
  hooks_.setTriggerMode(*this);
  if (!clock.sleepFor(kInitStepPause, &run.stop)) return false;
  hooks_.startLighting(*this);
  if (!clock.sleepFor(kInitStepPause, &run.stop)) return false;
  hooks_.startIlmStatus(*this);
  if (run.stop.fired()) return false;
  logln("DRUV6 board initialised");
  return true;
}

bool Board::connectLoop(Run& run, bool* reset) {
  logln(LogLevel::debug, "run ConnectSerialLoop");
  for (;;) {
    const bool connected = connectToSerial(&run.stop);
    logln(LogLevel::debug, "after connectToSerial");
    if (run.stop.fired()) return false;
    if (connected) return true;
    *reset = true;
    resetBoard(run);
    if (!env().clock->sleepFor(kConnectRetryPause, &run.stop)) return false;
  }
}

void Board::resetBoard(Run& run) {
  logln(LogLevel::debug, "ResetDruv6 called");
  logln(LogLevel::debug, "stopDruv6 called");
  stopWatchdog();
  inService_ = false;
  runJwd_ = false;
  link_.close();
  env().commands->runShell(std::string("sudo chmod +x ") + kResetScript, command_limits::kFileMode);
  CommandOutput output;
  Status s = env().commands->runShell(std::string("sudo ") + kResetScript, command_limits::kBoardReset, &output);
  std::string out = output.out, err = output.err;
  if (!s.ok()) {
    logln(LogLevel::error, "Error, when run reset druv script:", s);
    out.clear();
    err = output.err + "/n" + s.message();
  }
  // As a fresh enable: read the version again and be in service.
  logln(LogLevel::debug, "enableDruv6 called");
  const std::string version = query(druv6::kVersionName, true, druv6::kVersionPattern, &run.stop);
  {
    std::lock_guard<std::mutex> lock(firmwareMutex_);
    firmware_ = version;
  }
  if (!run.stop.fired()) inService_ = true;
  logln("out:", out, "err:", err);
}

// ---- watchdog ----

void Board::startWatchdog() {
  std::lock_guard<std::mutex> lock(watchdogMutex_);
  if (watchdog_.joinable()) return;  // still feeding after a plain reconnect
  watchdogQuit_ = std::make_shared<StopSignal>();
  watchdog_ = std::thread([this, quit = watchdogQuit_] { watchdogLoop(*quit); });
}

void Board::stopWatchdog() {
  std::lock_guard<std::mutex> lock(watchdogMutex_);
  if (!watchdog_.joinable()) return;
  watchdogQuit_->fire();
  watchdog_.join();
  watchdogQuit_.reset();
}

bool Board::writeWatchdogLine(const char* line) {
  if (!link_.isOpen()) {
    logln(LogLevel::debug, std::string("No port open, not written: ") + line);
    return false;
  }
  Status s = link_.write(std::string(line) + druv6::kLineEnd);
  if (!s.ok()) logf(LogLevel::error, std::string("Failed to write to serial port (") + line + "): %v", s);
  return s.ok();
}

void Board::watchdogLoop(StopSignal& quit) {
  Clock& clock = *env().clock;
  exchange(druv6::kJwdTimerCommand, druv6::kJwdTimeoutMs, "", "", "");
  if (clock.sleepFor(kWatchdogTick, &quit)) {
    if (writeWatchdogLine(druv6::kJwdEnable)) metrics_.watchdogArmed.set(1);
    while (clock.sleepFor(kWatchdogTick, &quit)) {
      if (writeWatchdogLine(druv6::kJwdClear)) metrics_.watchdogFeeds.inc();
    }
  }
  writeWatchdogLine(druv6::kJwdDisable);
  metrics_.watchdogArmed.set(0);
}

// ---- lease ----

BoardLease::~BoardLease() {
  if (board_ != nullptr) board_->giveBack(holder_);
}

BoardReach BoardLease::connect() {
  bool opened = false;
  if (board_->connectToSerial(nullptr, &opened)) {
    board_->answeredLease_ = true;
    return BoardReach::ready;
  }
  board_->answeredLease_ = false;
  return opened ? BoardReach::noAnswer : BoardReach::missing;
}

std::string BoardLease::query(const std::string& name, const std::string& pattern) {
  return board_->query(name, false, pattern, nullptr);
}

Status BoardLease::write(const std::string& line) { return board_->link_.write(line); }

Status BoardLease::request(const std::string& command, const std::string& value,
                           std::optional<std::string>* replyValue) {
  std::optional<std::string> reply;
  Status s = board_->link_.request(command + " " + value + druv6::kLineEnd, replyHeadBeginsWith(command),
                                   kCommandDeadline, &reply);
  replyValue->reset();
  if (reply) prepareStringFromDruv(*reply, druv6::kReplySeparator, &replyValue->emplace());
  return s;
}

void BoardLease::onNextTrigger(std::function<void()> done) {
  std::lock_guard<std::mutex> lock(board_->tapMutex_);
  board_->triggerWaiters_.push_back(std::move(done));
}

void BoardLease::onNextReadFailure(std::function<void()> done) {
  std::lock_guard<std::mutex> lock(board_->tapMutex_);
  board_->lossWaiters_.push_back(std::move(done));
}

}  // namespace act
