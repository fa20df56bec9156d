/*
 * Checks UTF-8 one sequence at a time from its lead byte, and repairs text by copying good
 * sequences and substituting a mark for each byte that starts none.
 */
#include "json/utf8.h"

namespace act::json {

size_t utf8SequenceLength(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The range allowed for the second byte excludes overlong forms, surrogates
  // and values past U+10FFFF; later bytes are plain continuation bytes.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could begin only overlong forms; they end in the final
  // branch with stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // This has to come before the later bytes are read, or a sequence cut off at the end would be
  // read past the text.
  if (pos + length > text.size()) return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return length;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = utf8SequenceLength(text, pos);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Advancing one byte lets the next be judged afresh: E2 82 followed by "A" gives two marks
      // and then "A".
      ++pos;
    } else {
      out.append(text, pos, length);
      pos += length;
    }
  }
  return out;
}

}  // namespace act::json
