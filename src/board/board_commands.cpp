#include "board/board_commands.h"

#include "board/board_state.h"
#include "board/command_exchange.h"
#include "board/commands.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {

void openRelay(const std::shared_ptr<SerialPort>& port) {
  logln("openRelay called");
  if (!druvEnabled) return;
  sendCommand(port, druv6::kRelayCommand, druv6::kRelayOn, "");
  env().clock->sleepFor(kRelayPulse);
  sendCommand(port, druv6::kRelayCommand, druv6::kRelayOff, "");
}

void sendWiegand(const std::shared_ptr<SerialPort>& port, const std::string& code) {
  logln("sendWiegand called for " + code);
  if (!druvEnabled) return;
  sendCommand(port, druv6::kWiegandCommand, druv6::kWiegandCodePrefix + code, "");
}

void setTriggerMode(const std::string& mode, const std::shared_ptr<SerialPort>& port) {
  logln("setTriggerMode called: " + mode);
  if (!druvEnabled && !druvTestEnabled) return;
  sendCommand(port, druv6::kTriggerModeCommand, mode.empty() ? druv6::kTriggerModeOff : mode, "");
}

}  // namespace act
