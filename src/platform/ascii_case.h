// Case folding of ASCII letters, the one place for it: HTTP tokens (header
// names, media types, codings), file name endings, log level names, record
// keys and the texts the board and the drive report. Other bytes, UTF-8
// included, pass unchanged, whatever the process locale. Pure functions; safe
// from any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace act {

inline char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

inline std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toUpperAscii(c);
  return out;
}

inline bool sameLetterIgnoringCase(char x, char y) { return toLowerAscii(x) == toLowerAscii(y); }

inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetterIgnoringCase);
}

inline bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// Orders names as the case-blind comparison sees them, bytes as unsigned.
inline bool lessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(toLowerAscii(x)) < static_cast<unsigned char>(toLowerAscii(y));
  });
}

}  // namespace act
