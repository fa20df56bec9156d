/*
 * Sends one line at a time to the board and pairs it with the reply that the reader loop records.
 * Sender and reader share a single slot, lastCommand and lastValue, and a one-shot signal that
 * each recording swaps for a new one. An exchange writes its line, then alternates between looking
 * at the slot and sleeping on the signal it got with that look. It empties the slot when it ends,
 * so the reply it has just used is not matched again.
 */
#include "board/command_exchange.h"

#include <utility>

#include "board/commands.h"
#include "board/line_text.h"
#include "platform/env.h"
#include "platform/log.h"
#include "platform/stop_signal.h"

namespace act {

std::mutex lockCommand;
std::atomic<bool> canSendCommand{true};

namespace {

struct Recorded {
  std::string head;
  std::string value;
  std::shared_ptr<StopSignal> next;  // fired by the next recording
};

std::mutex lockLastCommand;
std::string lastCommand;  // guarded by lockLastCommand
std::string lastValue;    // guarded by lockLastCommand
// Fired and replaced by every recording; an exchange sleeps on it through the
// Clock seam, so tests can drive the deadline with a fake clock.
std::shared_ptr<StopSignal> recordedSignal = std::make_shared<StopSignal>();  // guarded by lockLastCommand

Recorded lookAtRecorded() {
  std::lock_guard<std::mutex> lock(lockLastCommand);
  // Texts and signal are copied under one lock, so a recording made after this look fires the very
  // signal returned here.
  return {lastCommand, lastValue, recordedSignal};
}

void clearRecorded() {
  std::lock_guard<std::mutex> lock(lockLastCommand);
  lastCommand.clear();
  lastValue.clear();
}

// Ends an exchange: releases the next one and forgets the reply.
void finishExchange() {
  // Callers still hold lockCommand, so the next exchange cannot write its line before the reply is
  // cleared.
  canSendCommand = true;
  clearRecorded();
}

}  // namespace

void setLastCommand(const std::string& head, const std::string& value) {
  std::shared_ptr<StopSignal> fired;
  {
    std::lock_guard<std::mutex> lock(lockLastCommand);
    lastCommand = head;
    lastValue = value;
    fired = std::exchange(recordedSignal, std::make_shared<StopSignal>());
  }
  // Fired after the lock is released, so a woken exchange can read the slot at once. The local
  // pointer keeps the old signal alive although recordedSignal has moved on.
  fired->fire();
}

std::string getLastCommand() {
  std::lock_guard<std::mutex> lock(lockLastCommand);
  return lastCommand;
}

std::string getLastValue() {
  std::lock_guard<std::mutex> lock(lockLastCommand);
  return lastValue;
}

bool sendCommandAndCompareResponse(const std::shared_ptr<SerialPort>& port, const std::string& command,
                                   const std::string& value, const std::string& check,
                                   const std::string& compareCommand, const std::string& compareValue) {
  // A line feed inside either text would end the line early, and the board would take the rest as
  // another command.
  if (hasControlChar(command) || hasControlChar(value)) {
    logln("Refused DRUV6 command with a control character");
    return false;
  }
  const std::string line = command + (value.empty() ? "" : " " + value) + druv6::kLineEnd;
  logln("Prepare to execute command:", line);

  std::lock_guard<std::mutex> exchange(lockCommand);
  canSendCommand = false;
  logln("Actually execute command:", line);
  Status s = port ? port->write(line) : Status::Error("write: no serial port open");
  if (!s.ok()) {
    logf("Failed to execute DRUV6 command %s: %v", line, s);
    finishExchange();
    return false;
  }

  Clock& clock = *env().clock;
  const auto deadline = clock.now() + kCommandDeadline;
  // For command "set relay1" with value "on" and no check, the key is "set relay1", which the
  // reply head "set relay1 on" begins with.
  const std::string& key = check.empty() ? command : check;
  bool result = false;
  for (;;) {
    const Recorded r = lookAtRecorded();
    const bool seen = r.head.starts_with(key);
    if (seen) {
      logln(line + " - response received");
      // The prefix ends the wait, but success needs the whole head: "set led1 1" compared with
      // value "ok" fits only the reply "set led1 1: ok".
      result = !compareCommand.empty() && !compareValue.empty() && r.head == compareCommand &&
               r.value == compareValue;
    }
    // The clock is read after the slot, so a reply already recorded counts even if the deadline
    // has just passed.
    const auto now = clock.now();
    if (now > deadline) logln(line + " - deadline reached");
    if (seen || now > deadline) break;
    // Sleep past the deadline unless a new recording wakes us first.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1);
    // With 0.4 ms left this sleeps 2 ms, enough to make now > deadline true on waking. A recording
    // with another head also wakes it, and the loop sleeps again for what remains.
    clock.sleepFor(left, r.next.get());
  }
  finishExchange();
  return result;
}

void sendCommand(const std::shared_ptr<SerialPort>& port, const std::string& command, const std::string& value,
                 const std::string& check) {
  sendCommandAndCompareResponse(port, command, value, check, "", "");
}

}  // namespace act
