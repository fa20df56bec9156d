// What the board task does with each line the board sends: trigger events and
// RS485 tags go to the camera application, the illuminator's device info is
// stored, status lines update the output mirrors, and every other line is
// recorded for the command exchange.
//
// handleDruv6Line runs on the board task only; it writes state that guards
// itself (mirrors, device info, the recorded reply), so readers elsewhere are
// safe. The text helpers are pure and safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace act {

// Split line, with its control characters removed, at the first separator.
// Return true with the part before (head) or after (value) it, blanks trimmed
// from both ends; false with an empty text when the line has no separator.
bool getCommandFromDruv(std::string_view line, char separator, std::string* head);
bool prepareStringFromDruv(std::string_view line, char separator, std::string* value);

// Classifies one raw line as read (line feed included) and acts on it; the
// first fitting rule wins: "event trigger..." is forwarded as a trigger,
// "rs485: #TAG#" as a tag, an RS485 line with "DeviceInfo" stores the device
// info, a status line ("led1: 1") updates its mirror and is recorded, any
// other line is recorded (a line without ":" records two empty texts).
// readTime is when the line was read: the event time of a forwarded event.
void handleDruv6Line(const std::string& line, std::chrono::system_clock::time_point readTime);

}  // namespace act
