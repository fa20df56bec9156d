// FakeHttp: the HttpClient of every unit test. It records each request (those
// of its channels too, by their URL) and answers all of them with one reply
// (or one transport error). Safe for use
// from the test and the code under test at once: the fields are guarded by
// mutex (a test that reads them while the code under test may still run uses
// urls() and timeouts(), which copy under it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_channel.h"
#include "platform/http_client.h"

namespace act::testing {

class FakeHttp : public HttpClient {
 public:
  struct Call {
    std::string method, url, contentType, body;
    std::chrono::milliseconds timeout;
  };

  Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply* out) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({"GET", url, "", "", timeout});
    *out = reply;
    return transport;
  }
  Status post(const std::string& url, const std::string& contentType, const std::string& body,
              std::chrono::milliseconds timeout, HttpReply* out) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({"POST", url, contentType, body, timeout});
    *out = reply;
    return transport;
  }
  Status download(const std::string& url, std::chrono::milliseconds timeout,
                  const std::function<bool(std::string_view)>& sink, long* status) override {
    std::unique_lock<std::mutex> lock(mutex);
    calls.push_back({"GET", url, "", "", timeout});
    *status = reply.status;
    if (!transport.ok()) return transport;
    const std::string body = reply.body;
    lock.unlock();
    return sink(body) ? Status::OK() : Status::Unavailable("aborted");
  }

  std::unique_ptr<HttpChannel> channel(const std::string& host, int port) override {
    return std::make_unique<Channel>(*this, "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)));
  }

  // The URL and the time limit of each request, in order.
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.url);
    return out;
  }
  std::vector<std::chrono::milliseconds> timeouts() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::chrono::milliseconds> out;
    for (const Call& c : calls) out.push_back(c.timeout);
    return out;
  }

  // A channel records each request when it is written, with the URL of its
  // request line, and answers as the client does.
  class Channel : public HttpChannel {
   public:
    Channel(FakeHttp& http, std::string origin) : http_(http), origin_(std::move(origin)) {}
    bool trySend(std::string_view request) override {
      record(request, std::chrono::milliseconds(0));
      return true;
    }
    Status exchange(std::string_view request, bool sent, std::chrono::milliseconds timeout, long* status) override {
      if (!sent) record(request, timeout);
      std::lock_guard<std::mutex> lock(http_.mutex);
      *status = http_.reply.status;
      return http_.transport;
    }

   private:
    void record(std::string_view request, std::chrono::milliseconds timeout) {
      const size_t start = request.find(' ') + 1;
      const std::string target(request.substr(start, request.find(' ', start) - start));
      std::lock_guard<std::mutex> lock(http_.mutex);
      http_.calls.push_back({"GET", origin_ + target, "", std::string(request), timeout});
    }
    FakeHttp& http_;
    const std::string origin_;
  };

  std::mutex mutex;
  HttpReply reply{200, ""};
  Status transport;
  std::vector<Call> calls;
};

}  // namespace act::testing
