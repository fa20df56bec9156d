// The reply of the trigger input stations' poll routes: {"result": true|false},
// tab-indented, no headers. Stateless.
#pragma once

#include "json/writer.h"
#include "service/http.h"

namespace act {

// Writes the reply into response; when encoding fails, writes nothing.
inline void writePollResult(bool result, Response& response) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject().key("result").boolean(result).endObject();
  if (w.status().ok()) response.write(w.text());
}

}  // namespace act
