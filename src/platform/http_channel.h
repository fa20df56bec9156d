// HttpChannel: one kept-alive HTTP/1.1 connection to one server, for requests
// sent one after another and answered in order; made by HttpClient::channel,
// a seam for tests.
//
// The connection opens with the first request and stays open for the next
// one. When the server closes it after a reply, it is opened again at once,
// so the next request finds it ready; one that the server closed while idle
// is replaced before a request is written. A request is never sent twice.
// Replies are read whole and dropped.
//
// Thread-safety: one call at a time. Calls may come from different threads
// when the caller hands the channel over under a lock of its own (a reader
// writes with trySend, another thread waits for the reply with exchange).
#pragma once

#include <chrono>
#include <string_view>

#include "platform/status.h"

namespace act {

class HttpChannel {
 public:
  virtual ~HttpChannel() = default;
  // Writes request without waiting, when the connection is open, idle and
  // still up. Returns true when it was written (exchange with sent then
  // waits for its reply), false when nothing was written.
  virtual bool trySend(std::string_view request) = 0;
  // Sends request, unless sent says trySend wrote it, and reads its whole
  // reply, all within timeout from this call. Returns OK with *status the
  // reply's HTTP status, or the error ("connect localhost:80: Connection
  // refused", "no reply within 2000 ms"); the connection is then closed.
  virtual Status exchange(std::string_view request, bool sent, std::chrono::milliseconds timeout,
                          long* status) = 0;
};

}  // namespace act
