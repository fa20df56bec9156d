#include "board/board_commands.h"

#include "board/commands.h"
#include "lighting/led_control.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

constexpr char kDefaultLedMode[] = "off";

}  // namespace

void openRelay(Board& board) {
  logln(LogLevel::debug, "openRelay called");
  if (!board.inService()) return;
  board.setRelay(true);
  env().clock->sleepFor(kRelayPulse);
  board.setRelay(false);
}

void sendWiegand(Board& board, const std::string& code) {
  logln(LogLevel::debug, "sendWiegand called for " + code);
  board.command(druv6::kWiegandCommand, druv6::kWiegandCodePrefix + code);
}

void setTriggerMode(Board& board, const std::string& mode) {
  logln(LogLevel::debug, "setTriggerMode called: " + mode);
  board.command(druv6::kTriggerModeCommand, mode.empty() ? druv6::kTriggerModeOff : mode);
}

void setTriggerModeFromConfig(Board& board, PipelineConfigStore& config) {
  std::string mode;
  // The default and the copy are made in one update; the command goes out after it, so waiting for
  // the board's reply never prolongs the update.
  config.update([&](PipelineConfig& c) {
    if (c.TriggerMode.empty()) c.TriggerMode = druv6::kTriggerModeDisabled;
    mode = c.TriggerMode;
  });
  setTriggerMode(board, mode);
}

void setLedModeFromConfig(Board& board, PipelineConfigStore& config) {
  config.update([](PipelineConfig& c) {
    if (c.LedMode.empty()) c.LedMode = kDefaultLedMode;
  });
  board.leds().runTicker(board, config);
}

}  // namespace act
