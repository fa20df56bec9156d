// How a board reply is recognised: by the head a command's reply begins with,
// or, for a one-shot query, by a head equal to the queried name or a whole
// line matching the query's pattern. Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <re2/re2.h>

namespace act {

// True when raw (a line as read) has a ":" and its head (control characters
// removed, blanks trimmed) begins with key.
bool headBeginsWith(const std::string& raw, const std::string& key);
// headBeginsWith(raw, key) as a reply matcher (BoardLink::ReplyMatcher).
std::function<bool(const std::string& raw)> replyHeadBeginsWith(std::string key);

// The answer raw gives to the query for name: with control characters
// stripped from its ends, the value after a head that equals name exactly
// (blanks trimmed, possibly empty), or the whole line when it matches pattern
// (a pattern that does not compile matches nothing); nullopt otherwise.
std::optional<std::string> queryAnswer(const std::string& raw, const std::string& name, const RE2& pattern);

}  // namespace act
