// Test doubles and a fixture for the board link: a fake clock, a recording
// command runner, and ports made of socketpairs.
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

#include "board/board_state.h"
#include "board/command_exchange.h"
#include "board/serial_port.h"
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

// Installs an Env with the given clock and a recording runner, and gives every
// test the board state of a fresh process.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetBoardState();
    testEnv_ = env();
    testEnv_.clock = &clock;
    testEnv_.commands = &runner;
    setEnv(&testEnv_);
  }
  void TearDown() override {
    setEnv(nullptr);
    resetBoardState();
  }
  // Uses another clock from now on; call before starting other threads.
  void useClock(Clock* c) { testEnv_.clock = c; }
  void setSerialDevicePrefix(const std::string& prefix) { testEnv_.paths.serialDevicePrefix = prefix; }

  static void resetBoardState() {
    druvEnabled = false;
    druv6ReadRoutineEnabled = false;
    runJwd = false;
    druvTestEnabled = false;
    druv6Firmware.set("");
    druv6Serial.set(nullptr);
    druvWdQuit.set(nullptr);
    boardRunStop.set(std::make_shared<StopSignal>());
    setLastCommand("", "");
  }

  FakeClock clock;
  RecordingRunner runner;

 private:
  Env testEnv_;
};

}  // namespace act::testing
