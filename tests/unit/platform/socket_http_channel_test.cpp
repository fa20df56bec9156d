// The kept connection against a real loopback server that answers from a
// script: replies of every framing, a server that closes after a reply or
// while idle, one that never answers, and none at all.
#include "platform/socket_http_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr char kRequest[] = "GET /a HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

// Serves one connection at a time on 127.0.0.1: each request (up to its blank
// line) gets the next reply of the script, or kOk when the script is used up.
class ScriptedServer {
 public:
  struct Reply {
    std::string bytes;
    bool close = false;   // close the connection after it
  };

  explicit ScriptedServer(std::vector<Reply> script) : script_(script.begin(), script.end()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    ending_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    closeIdle();
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  // Ends the connection being served, as a server's idle limit does.
  void closeIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int accepted() const { return accepted_; }
  int ended() const { return ended_; }

 private:
  void serve() {
    while (!ending_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = c;
      }
      ++accepted_;
      converse(c);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = -1;
      }
      ::close(c);
      ++ended_;
    }
  }
  void converse(int c) {
    std::string in;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        Reply reply{kOk};
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(in.substr(0, end + 4));
          if (!script_.empty()) {
            reply = script_.front();
            script_.pop_front();
          }
        }
        in.erase(0, end + 4);
        ::send(c, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        if (reply.close) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::deque<Reply> script_;         // guarded by mutex_
  std::vector<std::string> requests_;  // guarded by mutex_
  int current_ = -1;                 // guarded by mutex_
  std::atomic<int> accepted_{0}, ended_{0};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

Status exchange(SocketHttpChannel& channel, long* status, std::chrono::milliseconds timeout = 2000ms) {
  return channel.exchange(kRequest, false, timeout, status);
}

TEST(SocketHttpChannel, EveryFramingOnOneKeptConnection) {
  ScriptedServer server({
      {kOk},
      {"HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\nT: 1\r\n\r\n"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\ncontent-length: 0\r\n\r\n"},
      {"HTTP/1.1 204 No Content\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx"},
  });
  SocketHttpChannel channel("127.0.0.1", server.port());
  for (long want : {200, 201, 202, 204, 200}) {
    long status = 0;
    ASSERT_TRUE(exchange(channel, &status).ok());
    EXPECT_EQ(status, want);
  }
  // The reader's way: written at once on the kept connection, the reply read after.
  ASSERT_TRUE(channel.trySend(kRequest));
  long status = 0;
  ASSERT_TRUE(channel.exchange(kRequest, true, 2000ms, &status).ok());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.requests(), std::vector<std::string>(6, kRequest));
}

TEST(SocketHttpChannel, ClosedAfterTheReplyIsOpenedAgainAtOnce) {
  ScriptedServer server({
      {"HTTP/1.0 200 OK\r\n\r\nbody to the end", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK", true},
  });
  SocketHttpChannel channel("localhost", server.port());
  long status = 0;
  ASSERT_TRUE(exchange(channel, &status).ok());
  ASSERT_TRUE(eventually([&] { return server.accepted() == 2; }));  // the next one is open already
  EXPECT_TRUE(channel.trySend(kRequest));
  ASSERT_TRUE(channel.exchange(kRequest, true, 2000ms, &status).ok());
  ASSERT_TRUE(exchange(channel, &status).ok());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.accepted(), 3);
}

// A connection the server ended while it was idle is never written to: the
// request goes on a new one, once.
TEST(SocketHttpChannel, ClosedWhileIdleIsReplacedBeforeTheRequest) {
  ScriptedServer server({});
  SocketHttpChannel channel("127.0.0.1", server.port());
  long status = 0;
  ASSERT_TRUE(exchange(channel, &status).ok());
  server.closeIdle();
  ASSERT_TRUE(eventually([&] { return server.ended() == 1; }));
  EXPECT_FALSE(channel.trySend(kRequest));
  ASSERT_TRUE(exchange(channel, &status).ok());
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(SocketHttpChannel, FailuresAreErrorsAndTheNextRequestStartsAfresh) {
  {
    ScriptedServer server({{"", false}, {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", true}});
    SocketHttpChannel channel("127.0.0.1", server.port());
    long status = 0;
    Status s = exchange(channel, &status, 200ms);  // never answered
    EXPECT_EQ(s.message(), "no reply within 200 ms");
    s = exchange(channel, &status);  // cut short
    EXPECT_EQ(s.message(), "connection closed in the reply by 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(exchange(channel, &status).ok());
    EXPECT_EQ(server.requests().size(), 3u);
  }
  int unused = 0;
  {
    ScriptedServer gone({});
    unused = gone.port();
  }
  SocketHttpChannel channel("127.0.0.1", unused);
  long status = 0;
  EXPECT_FALSE(channel.trySend(kRequest));
  EXPECT_EQ(exchange(channel, &status).message(),
            "connect 127.0.0.1:" + std::to_string(unused) + ": Connection refused");
}

}  // namespace
}  // namespace act
