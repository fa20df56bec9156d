#include "productdata/server_reply.h"

#include <algorithm>
#include <string>

namespace act {

std::string_view replyExcerpt(std::string_view body) {
  // With no line break find_first_of gives npos, the largest size_t, so the byte limit wins. For
  // "busy \r\nretry" it gives 5, and trimming "busy " leaves "busy".
  std::string_view excerpt = body.substr(0, std::min(body.find_first_of("\r\n"), kReplyExcerptBytes));
  while (!excerpt.empty() && (excerpt.back() == ' ' || excerpt.back() == '\t')) excerpt.remove_suffix(1);
  return excerpt;
}

Status replyStatusError(long status, std::string_view body) {
  const std::string_view excerpt = replyExcerpt(body);
  std::string message = "Error " + std::to_string(status);
  if (!excerpt.empty()) message += ": " + std::string(excerpt);
  return Status::Unavailable(message);
}

}  // namespace act
