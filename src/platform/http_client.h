// HttpClient: the service's outgoing HTTP requests, a seam for tests.
//
// One shared client serves the whole process; implementations are safe for
// concurrent use and reuse connections. A timeout of zero means no overall
// limit (an implementation may still end a transfer that has stalled).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_channel.h"
#include "platform/status.h"

namespace act {

struct HttpReply {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET. Any HTTP status is a reply; a failure to connect, send or read
  // (or the time limit passing) is an error with the transport's message.
  virtual Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply* reply) = 0;
  // Sends a POST with the given body and content type; results as get.
  virtual Status post(const std::string& url, const std::string& contentType, const std::string& body,
                      std::chrono::milliseconds timeout, HttpReply* reply) = 0;
  // Sends a GET and hands the body to sink piece by piece (sink returns false to
  // abort, which is an error). *status gets the HTTP status. Results as get.
  virtual Status download(const std::string& url, std::chrono::milliseconds timeout,
                          const std::function<bool(std::string_view)>& sink, long* status) = 0;
  // The service is stopping: requests under way end within about a second and
  // new ones fail at once, with "stopped: the service is stopping".
  virtual void stop() {}
  // A connection of its own to host at port, kept open between the requests
  // sent on it (see HttpChannel); nothing is opened yet. Not through a proxy.
  virtual std::unique_ptr<HttpChannel> channel(const std::string& host, int port) = 0;
};

}  // namespace act
