// Reading a sysfs value file (a thermal zone's millidegrees, a GPIO line's
// level) and the decimal integer it holds. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

// Drops one line feed at the end of text and reads the rest as a decimal
// integer (an optional sign, then digits only). Returns OK with *value set, or
// an error naming the text (*value is then 0).
Status parseDecimal(std::string_view text, int64_t* value);

// Reads the value file at path through env().files. Returns OK with *text,
// or the failure in the words of the log lines integrators know from when the
// file was read by running "cat": the error "exit status 1", and *output
// "cat: PATH: reason".
Status readSysfsValue(const std::string& path, std::string* text, std::string* output);

}  // namespace act
