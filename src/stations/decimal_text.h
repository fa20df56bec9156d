// Reading a decimal integer from the text of a sysfs value (a thermal zone's
// millidegrees, a GPIO line's level), as "cat" prints it. Stateless.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace act {

// Drops one line feed at the end of text and reads the rest as a decimal
// integer (an optional sign, then digits only). Returns OK with *value set, or
// an error naming the text (*value is then 0).
Status parseDecimal(std::string_view text, int64_t* value);

}  // namespace act
