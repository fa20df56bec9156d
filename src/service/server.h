// The HTTP/1.1 server: runs the router on a pool of worker threads.
#pragma once

#include <string>

#include "platform/status.h"
#include "service/router.h"

namespace act {

struct ServerOptions {
  std::string host = "0.0.0.0";
  int port = 8095;
  int workers = 64;  // at most; blocking handlers and 6 keep-alive connections per browser
};

// Listens and serves until the server fails; returns that failure, e.g.
// "listen tcp :8095: bind: address already in use".
Status serve(const Router& router, const ServerOptions& options);

}  // namespace act
