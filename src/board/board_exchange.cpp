// Board: commands written to the board and their replies, and relay 1, which
// the service switches off again whoever cut its pulse short.
#include "board/board.h"

#include "board/board_lines.h"
#include "board/commands.h"
#include "board/line_text.h"
#include "board/replies.h"
#include "platform/log.h"

namespace act {
namespace {

// The line that sets relay 1 to value ("on" or "off").
std::string relayLine(const char* value) { return std::string(druv6::kRelayCommand) + " " + value; }

}  // namespace

Status Board::command(const std::string& command, const std::string& value, const std::string& check,
                      const std::string& compareCommand, const std::string& compareValue) {
  if (!inService_) {
    logln(LogLevel::debug, "Board out of service, not sent:", command, value);
    return Status::Unavailable("the I/O board is out of service");
  }
  return exchange(command, value, check, compareCommand, compareValue);
}

Status Board::exchange(const std::string& command, const std::string& value, const std::string& check,
                       const std::string& compareCommand, const std::string& compareValue) {
  if (hasControlChar(command) || hasControlChar(value)) {
    logln(LogLevel::warning, "Refused DRUV6 command with a control character");
    return Status::InvalidInput("a DRUV6 command with a control character");
  }
  // The board gets the line end; the log shows the command without it.
  const std::string shown = command + (value.empty() ? "" : " " + value);
  const std::string line = shown + druv6::kLineEnd;
  logln(LogLevel::debug, "Actually execute command:", shown);
  std::optional<std::string> reply;
  Status s = link_.request(line, replyHeadBeginsWith(check.empty() ? command : check), kCommandDeadline, &reply);
  if (!s.ok()) {
    logf(LogLevel::error, "Failed to execute DRUV6 command %s: %v", shown, s);
    return s;
  }
  if (!reply) {
    logln(LogLevel::warning, shown + " - deadline reached");
    return Status::Unavailable(shown + " - deadline reached");
  }
  logln(LogLevel::debug, shown + " - response received");
  if (compareCommand.empty() && compareValue.empty()) return Status::OK();
  std::string head, replyValue;
  getCommandFromDruv(*reply, druv6::kReplySeparator, &head);
  prepareStringFromDruv(*reply, druv6::kReplySeparator, &replyValue);
  if (!compareCommand.empty() && !compareValue.empty() && head == compareCommand && replyValue == compareValue) {
    return Status::OK();
  }
  return Status::Unavailable(shown + " - the board answered " + std::string(stripControlEnds(*reply)));
}

Status Board::setRelay(bool on) {
  const char* value = on ? druv6::kRelayOn : druv6::kRelayOff;
  if (!inService_) return command(druv6::kRelayCommand, value);  // logs that it was not sent
  if (on) relayLeftOn_ = true;  // before the write: a stop that cuts the pulse short must find it
  Status s = command(druv6::kRelayCommand, value, "", relayLine(value), druv6::kOk);
  if (!s.ok()) {
    if (!on) logln(LogLevel::warning, "Relay 1 left on: it is switched off when the I/O board answers again");
    return s;
  }
  if (!on) relayLeftOn_ = false;
  return s;
}

void Board::restoreRelay(const char* cause) {
  if (!relayLeftOn_) return;
  if (!exchange(druv6::kRelayCommand, druv6::kRelayOff, "", relayLine(druv6::kRelayOff), druv6::kOk).ok()) {
    logln(LogLevel::warning, std::string("Relay 1 left on (") + cause +
                                 "): the I/O board did not confirm it off; it is switched off when the board "
                                 "answers again");
    return;
  }
  relayLeftOn_ = false;
  logln(LogLevel::warning, std::string("Relay 1 switched off: its pulse was cut short (") + cause + ")");
}

}  // namespace act
