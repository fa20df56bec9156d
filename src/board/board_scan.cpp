// Board: the scan of the serial device paths for the board, and the
// one-shot queries made on the connection it finds.
#include "board/board.h"

#include "board/commands.h"
#include "board/replies.h"
#include "board/version.h"
#include "platform/command_limits.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {

// Tries the device paths in order and keeps the first whose device answers the version query with
// a non-empty text; the link then stays attached to it. The stop signal may be null. opened is
// only ever set to true here, so the caller must initialise it; it tells a device that opened but
// stayed silent from no device at all.
bool Board::connectToSerial(const StopSignal* stop, bool* opened) {
  logln(LogLevel::debug, "connectToSerial called");
  metrics_.scans.inc();
  const RE2 versionPattern(druv6::kVersionPattern, RE2::Quiet);
  for (int i = 0; i < kSerialDeviceCount && !(stop && stop->fired()); ++i) {
    const std::string path = env().paths.serialDevicePrefix + std::to_string(i);
    env().commands->runShell("sudo chmod o+rw " + path, command_limits::kFileMode);
    env().commands->runShell("stty -F " + path + " " + kSerialLineSettings, command_limits::kLineSettings);
    std::shared_ptr<SerialPort> port;
    // A path that cannot be opened leaves the link and runJwd_ as they were.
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
    // The dereference relies on request storing a line that the matcher above accepted.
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
  // A stopped scan is not counted, since it may not have tried every path.
  if (!(stop && stop->fired())) metrics_.scansWithoutBoard.inc();
  return false;
}

// Scans at least once. The limit is checked between scans only, so one begun after 19.9 s still
// goes through its paths.
bool Board::connectForQuery(bool wait, const StopSignal* stop) {
  Clock& clock = *env().clock;
  const auto first = clock.now();
  bool connected = connectToSerial(stop);
  while (!connected && wait && !(stop && stop->fired()) && clock.now() - first < kConnectWaitLimit) {
    connected = connectToSerial(stop);
  }
  return connected;
}

// Unavailable means no connection; a board that answers the scan but not this query gives OK with
// an empty text. The link stays open afterwards.
BoardAnswer Board::query(const std::string& name, bool wait, const std::string& pattern, const StopSignal* stop) {
  if (!connectForQuery(wait, stop)) return {Status::Unavailable(kCannotConnect), ""};
  const RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) logf(LogLevel::error, "'%s' check failed\n", pattern);
  logln(LogLevel::debug, name + ": Start reading from serial");
  std::optional<std::string> reply;
  Status s = link_.request(
      druv6::kGet + name + druv6::kLineEnd,
      [&](const std::string& raw) { return queryAnswer(raw, name, re).has_value(); }, kQueryReplyBound, &reply);
  if (!s.ok()) logf(LogLevel::error, "Failed to write to serial port: %v", s);
  return {Status::OK(), reply ? *queryAnswer(*reply, name, re) : ""};
}

}  // namespace act
