/*
 * Orders dotted version texts by number rather than by character: both are cut at their dots, and
 * parts are compared pairwise until one pair differs.
 */
#include "board/version.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace act {
namespace {

std::vector<std::string_view> splitAtDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// The part as a decimal integer, with an optional sign; anything else is 0.
int64_t partValue(const std::vector<std::string_view>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  std::string_view p = parts[i];
  // std::from_chars takes a minus sign but no plus, so one plus is dropped here; "+-5" keeps it
  // and reads as 0.
  if (p.size() > 1 && p[0] == '+' && p[1] != '-') p.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
  if (ec != std::errc() || end != p.data() + p.size()) return 0;
  return v;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = splitAtDots(a), pb = splitAtDots(b);
  const size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
  for (size_t i = 0; i < n; ++i) {
    int64_t x = partValue(pa, i), y = partValue(pb, i);
    // "1.10" against "1.9" is settled at the second part, 10 over 9, giving 1.
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace act
