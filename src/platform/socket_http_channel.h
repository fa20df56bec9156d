// SocketHttpChannel: the production HttpChannel, over a plain TCP socket
// (non-blocking, waits bounded by poll). Thread-safety as HttpChannel.
#pragma once

#include <chrono>
#include <string>

#include "platform/http_channel.h"

namespace act {

class SocketHttpChannel : public HttpChannel {
 public:
  // To host (a name or an address) at port; nothing is opened yet.
  SocketHttpChannel(std::string host, int port);
  ~SocketHttpChannel() override;
  SocketHttpChannel(const SocketHttpChannel&) = delete;
  SocketHttpChannel& operator=(const SocketHttpChannel&) = delete;

  bool trySend(std::string_view request) override;
  Status exchange(std::string_view request, bool sent, std::chrono::milliseconds timeout, long* status) override;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  struct Reply;

  Status open(Deadline deadline);
  void close();
  // Writes the rest of request (from written_ on).
  Status writeRest(std::string_view request, Deadline deadline);
  // Whether a connection is open with nothing to read (not closed by the server).
  bool idleAndUp();
  // Reads one whole reply (after any interim 1xx ones). *keep tells whether
  // the connection stays usable.
  Status readReply(Deadline deadline, long* status, bool* keep);
  // Reads more into in_; *eof at the end of the stream.
  Status fill(Deadline deadline, bool* eof);
  // Waits for events on the socket until deadline.
  Status await(short events, Deadline deadline);

  const std::string host_;
  const int port_;
  const std::string origin_;   // "host:port", for errors
  std::chrono::milliseconds timeout_{0};  // of the exchange under way, for its error
  int fd_ = -1;
  size_t written_ = 0;  // bytes of the request under way that are written
  std::string in_;      // received and not used yet
};

}  // namespace act
