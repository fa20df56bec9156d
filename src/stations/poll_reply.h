// The reply of the trigger input stations' poll routes: {"result": true|false},
// plus "error" when the input could not be read, "board" (how the board
// station found the I/O board) and "expired" (the board station's last
// session ended because its page stopped polling), tab-indented, no headers.
// Stateless.
#pragma once

#include <string>

#include "json/writer.h"
#include "service/http.h"

namespace act {

// Writes the reply into response; when encoding fails, writes nothing.
inline void writePollResult(bool result, Response& response, const std::string& error = "",
                            const std::string& board = "", bool expired = false) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("result").boolean(result);
  if (!error.empty()) w.key("error").string(error);
  if (!board.empty()) w.key("board").string(board);
  if (expired) w.key("expired").boolean(true);
  w.endObject();
  if (w.status().ok()) response.write(w.text());
}

}  // namespace act
