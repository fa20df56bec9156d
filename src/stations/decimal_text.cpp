/*
 * Both functions report through Status and first give an output a defined value, so a failed call
 * leaves no stale result there.
 */
#include "stations/decimal_text.h"

#include <string>

#include "platform/env.h"
#include "platform/number_text.h"

namespace act {

Status parseDecimal(std::string_view text, int64_t* value) {
  *value = 0;
  std::string_view rest = text;
  // Only one line feed goes: "42\n" parses as 42, and an error quotes the text without it.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  int64_t parsed = 0;
  if (!parseSignedDecimal(rest, &parsed))
    return Status::InvalidInput("parsing \"" + std::string(rest) + "\": invalid syntax");
  *value = parsed;
  return Status::OK();
}

Status readSysfsValue(const std::string& path, std::string* text, std::string* output) {
  output->clear();
  Status s = env().files->read(path, text);
  if (s.ok()) return s;
  *output = "cat: " + s.message();
  return Status::IoError("exit status 1");
}

}  // namespace act
