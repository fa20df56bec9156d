// Comparison of the board's dotted firmware versions. Pure function; safe from
// any thread.
#pragma once

#include <string_view>

namespace act {

// Compares two dotted versions part by part as decimal integers; a missing part
// or one that is not a decimal number counts as 0 ("1.18" equals "1.18.0",
// "1.x.5" is lower than "1.18.5"). Returns 1 when a is the higher version, -1
// when b is, 0 when they are equal.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace act
