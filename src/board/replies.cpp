#include "board/replies.h"

#include <string_view>
#include <utility>

#include "board/board_lines.h"
#include "board/commands.h"
#include "board/line_text.h"

namespace act {

bool headBeginsWith(const std::string& raw, const std::string& key) {
  std::string head;
  return getCommandFromDruv(raw, druv6::kReplySeparator, &head) && head.starts_with(key);
}

std::function<bool(const std::string& raw)> replyHeadBeginsWith(std::string key) {
  return [key = std::move(key)](const std::string& raw) { return headBeginsWith(raw, key); };
}

std::optional<std::string> queryAnswer(const std::string& raw, const std::string& name, const RE2& pattern) {
  const std::string line(stripControlEnds(raw));
  const size_t colon = line.find(druv6::kReplySeparator);
  // The head is compared untrimmed: for the name "led1", "led1: 5" gives "5", but "led1 : 5" goes
  // on to the pattern.
  if (colon != std::string::npos && std::string_view(line).substr(0, colon) == name) {
    return std::string(trimSpaces(std::string_view(line).substr(colon + 1)));
  }
  if (pattern.ok() && RE2::PartialMatch(line, pattern)) return line;
  return std::nullopt;
}

}  // namespace act
