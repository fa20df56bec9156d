// Process-wide logging to standard error.
//
// Every line starts with the local date and time ("2026/12/15 07:14:01 ") and
// ends with exactly one line feed (added when the message has none). Two ways to
// build a message, as the service's log texts are written:
//   logln("Error saving product info: ", status)   operands joined by one blank
//   logf("Error loading product catalog: %s", status)   %s, %v and %d filled in order
// Safe to call from any thread; lines never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/status.h"

namespace act {

// Text of one log operand.
inline std::string logText(const std::string& s) { return s; }
inline std::string logText(std::string_view s) { return std::string(s); }
inline std::string logText(const char* s) { return s; }
inline std::string logText(const Status& s) { return s.ok() ? "<nil>" : s.message(); }
inline std::string logText(bool b) { return b ? "true" : "false"; }
std::string logText(double d);
template <class T>
  requires std::is_integral_v<T>
std::string logText(T v) { return std::to_string(v); }

// Writes one message; a missing final line feed is added.
void logMessage(std::string message);

template <class... Args>
void logln(const Args&... args) {
  std::string message;
  ((message += (message.empty() ? "" : " ") + logText(args)), ...);
  logMessage(std::move(message));
}

// Fills each %s, %v or %d of format with the next operand ("%%" is a percent sign).
std::string formatText(std::string_view format, const std::string* operands, size_t count);

template <class... Args>
void logf(std::string_view format, const Args&... args) {
  const std::string operands[] = {logText(args)..., std::string()};
  logMessage(formatText(format, operands, sizeof...(Args)));
}

}  // namespace act
