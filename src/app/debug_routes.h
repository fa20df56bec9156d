// Routes that exist in debug builds only, for the end-to-end tests of faults
// that cannot be caused from outside: GET /_debug/block-io-thread?seconds=N
// holds the HTTP I/O thread that reads it for N seconds (at most 60), as a
// hung handler would, before answering "blocked". Accepted from loopback
// only. Release builds register nothing.
#pragma once

#include "service/router.h"

namespace act {

void addDebugRoutes(Router& r);

}  // namespace act
