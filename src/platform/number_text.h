// Numbers read from text: the one place for from_chars' checks of a whole
// field. Stateless; safe for concurrent use.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace act {

// Reads all of text as a T (integers in base; from_chars' form: no blanks,
// no "+"). Returns false when text is empty, holds anything more, or the
// number does not fit T; *out is then unspecified.
template <class T>
bool parseWhole(std::string_view text, T* out, int base = 10) {
  std::from_chars_result r;
  if constexpr (std::is_floating_point_v<T>) {
    r = std::from_chars(text.data(), text.data() + text.size(), *out);
  } else {
    r = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  }
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A decimal integer with an optional "+" or "-" and nothing else.
inline bool parseSignedDecimal(std::string_view text, int64_t* out) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  return parseWhole(text, out);
}

}  // namespace act
