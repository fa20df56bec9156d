// The board's relay pulse, Wiegand output and trigger mode commands, each sent
// through the command exchange while the board is in service. Safe to call
// from any task; exchanges run one at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "board/serial_port.h"

namespace act {

// How long openRelay keeps relay 1 closed.
inline constexpr std::chrono::milliseconds kRelayPulse{1000};

// Closes relay 1, waits kRelayPulse and opens it again, when the board is in
// service; otherwise writes nothing.
void openRelay(const std::shared_ptr<SerialPort>& port);

// Emits the Wiegand code ("send wiegand 0b" and the code) when the board is in
// service. A code holding a control character writes nothing.
void sendWiegand(const std::shared_ptr<SerialPort>& port, const std::string& code);

// Sets the mode of trigger input 1 ("off" when mode is empty) when the board is
// in service or the board trigger test runs. A mode holding a control
// character writes nothing.
void setTriggerMode(const std::string& mode, const std::shared_ptr<SerialPort>& port);

}  // namespace act
