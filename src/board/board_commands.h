// The board's relay pulse, Wiegand output and trigger mode commands, each sent
// as a command of the board in service (Board::command). Safe to call from any
// task; commands run one at a time.
#pragma once

#include <chrono>
#include <string>

#include "board/board.h"
#include "lighting/pipeline_config.h"

namespace act {

// How long openRelay keeps relay 1 closed.
inline constexpr std::chrono::milliseconds kRelayPulse{1000};

// Closes relay 1, waits kRelayPulse and opens it again, when the board is in
// service; otherwise writes nothing.
void openRelay(Board& board);

// Emits the Wiegand code ("send wiegand 0b" and the code) when the board is in
// service. A code holding a control character writes nothing.
void sendWiegand(Board& board, const std::string& code);

// Sets the mode of trigger input 1 ("off" when mode is empty) when the board is
// in service. A mode holding a control character writes nothing.
void setTriggerMode(Board& board, const std::string& mode);

// Apply the configured trigger mode ("disabled" when empty) and lighting mode
// ("off" when empty); the defaults are stored in the configuration in memory.
void setTriggerModeFromConfig(Board& board, PipelineConfigStore& config);
void setLedModeFromConfig(Board& board, PipelineConfigStore& config);

}  // namespace act
