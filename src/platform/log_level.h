// LogLevel: the severity of a log line; the values are the journal's priorities.
#pragma once

#include <optional>
#include <string_view>

namespace act {

enum class LogLevel { error = 3, warning = 4, info = 6, debug = 7 };

// The level named "error", "warning", "info" or "debug" (any case), or nothing.
std::optional<LogLevel> parseLogLevel(std::string_view name);

}  // namespace act
