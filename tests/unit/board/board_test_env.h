// A fixture for the board tests (the shared fake clock and command runner
// installed in env()) and ports made of socketpairs.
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
#include "platform/env.h"
#include "testing/fake_clock.h"
#include "testing/fake_commands.h"

namespace act::testing {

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

// Installs an Env with the fake clock and command runner.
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
  FakeCommands runner;

 private:
  Env testEnv_;
};

}  // namespace act::testing
