// The HTTP/1.1 server: I/O threads (one per CPU the process may use) read every connection's
// requests and write the replies; the router's handlers that can wait run on
// a bounded pool of worker threads. serve() blocks; it is called once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"
#include "service/http_metrics.h"
#include "service/router.h"

namespace act {

// Whether the I/O threads take up work. Safe from any thread.
class IoProbe {
 public:
  virtual ~IoProbe() = default;
  // Returns whether every I/O thread answered the previous call's question
  // (true at the first call), and asks them again. False once serving ended.
  virtual bool answered() = 0;
};

struct ServerOptions {
  std::string host = "::";  // every address, IPv6 and IPv4 (IPv4 only on a kernel without IPv6)
  int port = 8095;
  // Bounds of the worker pools, each narrowed to a few workers per CPU the
  // process may use (at least 8).
  int workers = 32;      // at most: handlers that wait on the board or a save, at once
  int peerWorkers = 32;  // at most: handlers that wait on peers and programs (Waits::onPeers), at once
  HttpMetrics* metrics = nullptr;  // what the server counts; nullptr: counted nowhere
  // Called once the port listens, with a probe of the I/O threads.
  std::function<void(std::shared_ptr<IoProbe>)> onListening;
  // When set, SIGTERM and SIGINT stop the server: onStop is called first (on
  // an I/O thread) with the reason, "terminated" or "interrupted", to cut
  // short what the handlers in flight wait on; then no request is read or
  // answered any more, and serve waits for the handlers in flight and returns
  // OK. Unset, the signals keep their default action.
  std::function<void(const std::string& reason)> onStop;
  // The listening socket openPort() opened; serve() takes it. -1: serve()
  // opens its own.
  int listening = -1;
};

// Binds and listens on the options' host and port ahead of serve(), which
// then takes the socket (options->listening): connections made meanwhile
// wait in the backlog, nothing of them read, until serve() answers them with
// the service wholly started, so no reply comes from half of it. SIGTERM and
// SIGINT are held from here (blocked in the calling thread and in the threads
// it starts) until serve() takes them: a stop asked as soon as the port
// answers still stops the service in order. Returns the error serve() would
// ("listen tcp :8095: bind: address already in use").
Status openPort(ServerOptions* options);

// Listens (unless openPort() did) and serves until the server fails or is stopped (see
// ServerOptions::onStop); returns the failure, e.g. "listen tcp :8095: bind:
// address already in use", or OK after a stop.
Status serve(const Router& router, const ServerOptions& options);

}  // namespace act
