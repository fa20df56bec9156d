// What the board's reader does with each line the board sends: trigger events
// and RS485 tags are queued for the camera application, the illuminator's
// device info is stored, status lines update the output mirrors.
//
// handleDruv6Line runs on the board's reader thread; the state it writes is
// the board's and guards itself (atomics, the forwarder's queue, the device
// info state). The text helpers are pure and safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "board/device_info.h"
#include "board/event_forwarding.h"
#include "lighting/output_mirrors.h"

namespace act {

// Split line, with its control characters removed, at the first separator.
// Return true with the part before (head) or after (value) it, blanks trimmed
// from both ends; false with an empty text when the line has no separator.
bool getCommandFromDruv(std::string_view line, char separator, std::string* head);
bool prepareStringFromDruv(std::string_view line, char separator, std::string* value);

// The bytes as lower-case hexadecimal, two digits per byte.
std::string hexBytes(std::string_view bytes);

enum class LineKind { trigger, tag, deviceInfo, status, other };

// Classifies one raw line as read (line feed included) and acts on it; the
// first fitting rule wins: "event trigger..." is queued as a trigger,
// "rs485: #TAG#" as a tag, both stamped readTime; an RS485 line with
// "DeviceInfo" stores the device info in deviceInfo (its file is written on the
// forwarder's thread); a status line ("led1: 1") updates its
// mirror. Returns the rule that fitted.
LineKind handleDruv6Line(const std::string& line, std::chrono::system_clock::time_point readTime,
                         OutputMirrors& mirrors, DeviceInfoState& deviceInfo, EventForwarder& forwarder);

// The status rule of handleDruv6Line on its own: when line is a status line
// ("led1: 1", "led2_int: 80"), updates its mirror (a value that is no number
// is logged and leaves an intensity alone) and returns true; otherwise returns
// false and changes nothing.
bool applyStatusLine(const std::string& line, OutputMirrors& mirrors);

}  // namespace act
