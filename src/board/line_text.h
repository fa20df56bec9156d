// Small text rules for board lines: what counts as a control character and
// which characters are trimmed. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace act {

// True when c is a control character (below 0x20, or DEL): line feed, carriage
// return, tab and the rest. The plain space is not one.
bool isControlChar(char c);

// True when s holds a control character anywhere.
bool hasControlChar(std::string_view s);

// Returns s without the control characters at either end; inner ones and
// spaces stay.
std::string_view stripControlEnds(std::string_view s);

// Returns s without blanks (spaces, tabs and other white space) at either end.
std::string_view trimSpaces(std::string_view s);

}  // namespace act
