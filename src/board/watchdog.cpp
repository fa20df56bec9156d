/*
 * Runs a detached task that waits one tick before arming the watchdog, then clears it every tick
 * until its stop signal ends a sleep.
 */
#include "board/watchdog.h"

#include <memory>
#include <string>
#include <thread>

#include "board/board_state.h"
#include "board/command_exchange.h"
#include "board/commands.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// Writes line straight to the port the board holds now; logs a failure.
void writeDirect(const char* line) {
  std::shared_ptr<SerialPort> port = druv6Serial.get();
  Status s = port ? port->write(std::string(line) + druv6::kLineEnd) : Status::Error("write: no serial port open");
  if (!s.ok()) logf(std::string("Failed to write to serial port (") + line + "): %v", s);
}

void watchdogTask(StopSignal& quit) {
  Clock& clock = *env().clock;
  sendCommand(druv6Serial.get(), druv6::kJwdTimerCommand, druv6::kJwdTimeoutMs, "");
  if (clock.sleepFor(kWatchdogTick, &quit)) {
    writeDirect(druv6::kJwdEnable);
    while (clock.sleepFor(kWatchdogTick, &quit)) writeDirect(druv6::kJwdClear);
  }
  // Also written when the stop comes during the first tick, before any enable.
  writeDirect(druv6::kJwdDisable);
}

}  // namespace

void runDruvWdTicker() {
  auto quit = std::make_shared<StopSignal>();
  if (auto before = druvWdQuit.take()) before->fire();
  druvWdQuit.set(quit);
  // The task keeps its own share of the signal, which therefore stays valid after druvWdQuit lets
  // go of it.
  std::thread([quit] { watchdogTask(*quit); }).detach();
}

}  // namespace act
