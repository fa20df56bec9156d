// The command exchange with the running board: writes one command line and
// waits up to kCommandDeadline until the board task's reader loop records a
// reply whose head begins with the expected text.
//
// Thread safety: safe for concurrent use. lockCommand lets one exchange run at a
// time and is held from before the write until the exchange ends; it is taken
// before lockLastCommand (internal), which guards the recorded reply and is
// held only for one read or write of it, never across a wait. The reader loop
// takes only lockLastCommand, through setLastCommand, which also wakes the
// waiting exchange; nothing polls.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "board/serial_port.h"

namespace act {

// How long an exchange waits for its reply.
inline constexpr std::chrono::milliseconds kCommandDeadline{3000};

// One exchange at a time.
extern std::mutex lockCommand;
// Cleared while an exchange's line is out, set again when it ends. Under
// lockCommand it is always set when an exchange begins.
extern std::atomic<bool> canSendCommand;

// Records the head and value of the board's last line and wakes a waiting
// exchange. Called by the board task's reader loop.
void setLastCommand(const std::string& head, const std::string& value);
// Return the recorded head and value; empty between exchanges unless a line
// was recorded meanwhile.
std::string getLastCommand();
std::string getLastValue();

// Writes command, a space and value (when value is not empty) and a line feed
// to port, then waits until the recorded head begins with check (the command
// when check is empty) or the deadline passes; the recorded reply is cleared
// when it ends. Returns true only when a reply came, both compare texts are
// given and they equal the recorded head and value exactly. Returns false with
// nothing written when command or value holds a control character, and false
// on a write failure (port nullptr or closed), logged.
bool sendCommandAndCompareResponse(const std::shared_ptr<SerialPort>& port, const std::string& command,
                                   const std::string& value, const std::string& check,
                                   const std::string& compareCommand, const std::string& compareValue);

// The exchange without compare texts; for commands whose outcome nobody reads.
void sendCommand(const std::shared_ptr<SerialPort>& port, const std::string& command, const std::string& value,
                 const std::string& check);

}  // namespace act
