// Process-wide logging to standard error.
//
// Every line starts with the local date and time ("2026/12/15 07:14:01 ") and
// ends with exactly one line feed (added when the message has none). Two ways to
// build a message, as the service's log texts are written:
//   logln("Error saving product info: ", status)   operands joined by one blank
//   logf("Error loading product catalog: %s", status)   %s, %v and %d filled in order
// Both take a level first when the line is not plain information:
//   logln(LogLevel::debug, "Board line:", line)   written only when debug is on
// One message is one line: control bytes inside it (text from peers, boards and
// scripts) are written escaped as \r, \n and \xNN. A message equal to the one
// before is folded (see RepeatFolder). When standard error is the journal
// (JOURNAL_STREAM is set) each line starts with its priority, "<6>" for info.
// Safe to call from any thread; lines never interleave.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/log_level.h"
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

// Lines less severe than level are dropped (info until configured otherwise).
void setLogLevel(LogLevel level);
bool logEnabled(LogLevel level);

// Sends the lines to out, with priority prefixes when journal is true, instead
// of standard error (tests). Repeat folding starts afresh.
void redirectLog(std::ostream& out, bool journal);

// message with CR, LF and the other control bytes but tab written as \r, \n
// and \xNN.
std::string escapeControlBytes(std::string_view message);

// Writes one message; a missing final line feed is added.
void logMessage(LogLevel level, std::string message);
inline void logMessage(std::string message) { logMessage(LogLevel::info, std::move(message)); }

template <class... Args>
void logln(LogLevel level, const Args&... args) {
  if (!logEnabled(level)) return;
  std::string message;
  ((message += (message.empty() ? "" : " ") + logText(args)), ...);
  logMessage(level, std::move(message));
}

template <class... Args>
void logln(const Args&... args) {
  logln(LogLevel::info, args...);
}

// Fills each %s, %v or %d of format with the next operand ("%%" is a percent sign).
std::string formatText(std::string_view format, const std::string* operands, size_t count);

template <class... Args>
void logf(LogLevel level, std::string_view format, const Args&... args) {
  if (!logEnabled(level)) return;
  const std::string operands[] = {logText(args)..., std::string()};
  logMessage(level, formatText(format, operands, sizeof...(Args)));
}

template <class... Args>
void logf(std::string_view format, const Args&... args) {
  logf(LogLevel::info, format, args...);
}

}  // namespace act
