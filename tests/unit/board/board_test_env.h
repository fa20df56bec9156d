// Test doubles and a fixture for the board link: a fake clock, a recording
// command runner, a recording HTTP client, and ports made of socketpairs.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/serial_port.h"
#include "platform/http_client.h"
#include "platform/env.h"
#include "testing/fake_clock.h"

namespace act::testing {

// Records the command lines of runShell; runs them for real only when asked.
class RecordingRunner : public CommandRunner {
 public:
  // Set before the code under test starts.
  bool runForReal = false;

  Status run(const std::vector<std::string>& argv, CommandOutput* output = nullptr) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(argv.size() == 3 && argv[0] == "bash" ? argv[2] : argv[0]);
    }
    if (runForReal) return real_.run(argv, output);
    return Status::OK();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  ProcessRunner real_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records the URLs of the GETs; every request succeeds.
class RecordingHttp : public HttpClient {
 public:
  Status get(const std::string& url, std::chrono::milliseconds timeout, HttpReply*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    urls_.push_back(url);
    timeouts_.push_back(timeout);
    return Status::OK();
  }
  Status post(const std::string&, const std::string&, const std::string&, std::chrono::milliseconds,
              HttpReply*) override {
    return Status::Error("unexpected POST");
  }
  Status download(const std::string&, std::chrono::milliseconds, const std::function<bool(std::string_view)>&,
                  long*) override {
    return Status::Error("unexpected download");
  }
  std::vector<std::string> urls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }
  std::vector<std::chrono::milliseconds> timeouts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::chrono::milliseconds> timeouts_;
};

// A port whose far end the test holds: what the service writes arrives at
// peer, and what the test writes to peer the service reads.
struct PortPair {
  std::shared_ptr<SerialPort> port;
  int peer = -1;

  PortPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EXPECT_TRUE(SerialPort::adopt(fds[0], "test-port", &port).ok());
    peer = fds[1];
  }
  ~PortPair() {
    if (peer >= 0) close(peer);
  }
  void send(const std::string& text) const {
    ASSERT_EQ(write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Everything the service wrote so far, without waiting.
  std::string written() const {
    std::string out;
    char buf[4096];
    pollfd p{peer, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// Installs an Env with the given clock and a recording runner.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testEnv_ = env();
    testEnv_.clock = &clock;
    testEnv_.commands = &runner;
    setEnv(&testEnv_);
  }
  void TearDown() override { setEnv(nullptr); }
  // Uses another clock from now on; call before starting other threads.
  void useClock(Clock* c) { testEnv_.clock = c; }
  void setSerialDevicePrefix(const std::string& prefix) { testEnv_.paths.serialDevicePrefix = prefix; }

  FakeClock clock;
  RecordingRunner runner;

 private:
  Env testEnv_;
};

}  // namespace act::testing
