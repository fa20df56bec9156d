// The no-cache headers of the operator's pages.
#pragma once

#include "service/http.h"

namespace act {

// Sets Cache-Control, Expires, Pragma and X-Accel-Expires, replacing earlier values.
inline void setDefaultHeaders(Response& response) {
  response.setHeader("Cache-Control", "no-cache, private, no-store, must-revalidate, max-age=0");
  response.setHeader("Expires", "Thu, 01 Jan 1970 00:00:00 GMT");
  response.setHeader("Pragma", "no-cache");
  response.setHeader("X-Accel-Expires", "0");
}

}  // namespace act
