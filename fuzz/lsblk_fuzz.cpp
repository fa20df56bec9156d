// The listing of lsblk -P, as the drive probe reads it.
#include <algorithm>
#include <sstream>

#include "check/drive_probe.h"
#include "fuzz/support.h"

namespace {

// Only the ASCII letters A to Z count as upper case, so an empty value, digits or UTF-8 bytes
// pass: "sda1" holds, "sdA1" does not.
bool lowerCase(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in{std::string(act::fuzz::text(data, size))};
  for (const auto& [name, props] : act::parserLsblk(in)) {
    FUZZ_CHECK(lowerCase(name));
    const auto type = props.find("type");
    // The end() test comes first because type->second may not be read when the column is absent.
    FUZZ_CHECK(type != props.end() && (type->second == "disk" || type->second == "part"));
    for (const auto& [column, value] : props) FUZZ_CHECK(lowerCase(column) && lowerCase(value));
  }
  return 0;
}
