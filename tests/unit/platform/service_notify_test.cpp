/*
 * Checks SystemdNotifier against a real Unix datagram socket that plays the service manager. The
 * notifier is steered by environment variables, so each test sets them before it constructs one
 * and unsets them at the end, leaving nothing for later tests in the same process.
 */
#include "platform/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace act {
namespace {

// A datagram socket bound to an abstract name or a path, as a service manager
// listens; receive() returns one datagram, or "" when none came.
class Manager {
 public:
  explicit Manager(const std::string& name) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // In the address itself an abstract name starts with a zero byte; the '@' is only its written
    // form.
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length covers just the name's bytes, because in an abstract address every counted byte
    // is part of the name, trailing zeros included.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    // The one-second receive limit turns a missing datagram into an empty string instead of a
    // hanging test.
    timeval bound{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  ~Manager() { close(fd_); }
  std::string receive() {
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
};

TEST(SystemdNotifier, SendsEachStateAsOneDatagramToAnAbstractOrPathSocket) {
  const std::string abstractName = "@act-notify-test-" + std::to_string(getpid());
  const std::string path = ::testing::TempDir() + "act-notify-" + std::to_string(getpid());
  // bind fails when the path already exists, so a leftover socket file is removed first.
  unlink(path.c_str());
  for (const std::string& name : {abstractName, path}) {
    Manager manager(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    SystemdNotifier notifier;
    EXPECT_TRUE(notifier.listening());
    notifier.notify("READY=1");
    notifier.notify("STATUS=serving");
    EXPECT_EQ(manager.receive(), "READY=1") << name;
    EXPECT_EQ(manager.receive(), "STATUS=serving") << name;
  }
  unlink(path.c_str());
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SystemdNotifier().listening());
  SystemdNotifier().notify("READY=1");  // nowhere to send: nothing happens
}

TEST(SystemdNotifier, WatchdogIntervalIsThisProcesssOnly) {
  struct Case {
    const char* usec;
    std::string pid;  // "" unset
    long long expected;
  };
  const std::string self = std::to_string(getpid());
  // An unset pid or this process's own gives the interval in microseconds. Pid 1 stands for
  // another process and gives 0, as do empty, non-numeric and negative intervals.
  for (const Case& c : {Case{"3000000", "", 3000000}, Case{"3000000", self, 3000000}, Case{"3000000", "1", 0},
                        Case{"", "", 0}, Case{"abc", "", 0}, Case{"-5", "", 0}}) {
    setenv("WATCHDOG_USEC", c.usec, 1);
    if (c.pid.empty()) unsetenv("WATCHDOG_PID");
    else setenv("WATCHDOG_PID", c.pid.c_str(), 1);
    EXPECT_EQ(SystemdNotifier().watchdogInterval().count(), c.expected) << c.usec << " pid " << c.pid;
  }
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace act
