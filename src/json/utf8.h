// UTF-8 checks shared by the JSON reader and writer.
//
// Both treat a byte that does not start a well-formed sequence the same way: it
// stands for U+FFFD on its own, and the bytes after it are looked at afresh.
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace act::json {

// Returns the length (1 to 4) of the well-formed UTF-8 sequence that starts at
// text[pos], or 0 when the byte there does not start one (a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF, or a sequence cut
// short).
size_t utf8SequenceLength(std::string_view text, size_t pos);

// Returns text with each byte that does not start a well-formed sequence
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace act::json
