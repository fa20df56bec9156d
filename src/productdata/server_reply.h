// How a reply of the manufacturing server that is not a success reads as an
// error. Stateless.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/status.h"

namespace act {

// How much of a refused reply's body its error quotes.
inline constexpr size_t kReplyExcerptBytes = 120;

// Whether an HTTP status is a success (2xx).
inline bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

// The first line of a reply's body, at most kReplyExcerptBytes of it, without
// trailing blanks: what an error quotes of the reply.
std::string_view replyExcerpt(std::string_view body);

// The error of a reply whose status is no success: "Error 500", then ": " and
// the first line of the body (at most kReplyExcerptBytes of it) when there is
// one, e.g. "Error 500: simulated internal server error".
Status replyStatusError(long status, std::string_view body);

}  // namespace act
