/*
 * Two independent helpers: readSysfsValue fetches a file's raw text and words its failure, and
 * parseDecimal turns such text into a number.
 */
#include "stations/decimal_text.h"

#include <charconv>
#include <string>

#include "platform/env.h"

namespace act {

Status parseDecimal(std::string_view text, int64_t* value) {
  *value = 0;
  std::string_view rest = text;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  std::string_view digits = rest;
  // from_chars takes a "-" but not a "+".
  if (!digits.empty() && digits.front() == '+' && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // end must reach the last character: "45 C" or a second line feed is refused although from_chars
  // read a number. Overflow arrives through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return Status::Error("parsing \"" + std::string(rest) + "\": invalid syntax");
  *value = parsed;
  return Status::OK();
}

Status readSysfsValue(const std::string& path, std::string* text, std::string* output) {
  output->clear();
  Status s = env().files->read(path, text);
  if (s.ok()) return s;
  *output = "cat: " + s.message();
  return Status::Error("exit status 1");
}

}  // namespace act
