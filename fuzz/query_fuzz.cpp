// The query string of a request: decoded into pairs, which, escaped again as
// the service escapes its own requests, must decode to the same pairs; the
// first value of a key is the one a handler sees.
#include <algorithm>

#include "board/event_forwarding.h"
#include "fuzz/support.h"
#include "service/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query = act::fuzz::text(data, size);
  const auto pairs = act::parseQuery(query);

  std::string again;
  for (const auto& [key, value] : pairs) {
    if (!again.empty()) again += '&';
    again += act::percentEncode(key, true) + "=" + act::percentEncode(value, true);
  }
  FUZZ_CHECK(act::parseQuery(again) == pairs);

  act::Request request;
  request.query = pairs;
  for (const auto& pair : pairs) {
    const auto first = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == pair.first; });
    FUZZ_CHECK(request.param(pair.first) == first->second);
  }

  std::string decoded;
  if (act::percentDecode(query, false, &decoded)) FUZZ_CHECK(decoded.size() <= query.size());
  const std::string type = act::sniffContentType(query);
  FUZZ_CHECK(type == "text/html; charset=utf-8" || type == "text/plain; charset=utf-8" ||
             type == "application/octet-stream");
  return 0;
}
