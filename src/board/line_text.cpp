/*
 * Classifies characters and trims text for board lines. Both trimming functions share trimIf and
 * differ in the predicate they pass; the results are views into the caller's text, which must
 * outlive them.
 */
#include "board/line_text.h"

#include <algorithm>

namespace act {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <class Pred>
std::string_view trimIf(std::string_view s, Pred drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isControlChar(char c) {
  // Where char is signed, bytes from 0x80 up would otherwise be negative and pass as below 0x20.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool hasControlChar(std::string_view s) { return std::any_of(s.begin(), s.end(), isControlChar); }

std::string_view stripControlEnds(std::string_view s) { return trimIf(s, isControlChar); }

std::string_view trimSpaces(std::string_view s) { return trimIf(s, isBlank); }

}  // namespace act
