// A board played by the test on a pseudo-terminal linked where the scan for
// the I/O board looks. Safe for use from the test and the code under test at
// once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace act::testing {

using namespace std::chrono_literals;

// The board: a raw pseudo-terminal linked at a path. The test reads what the
// service writes and answers through the master end; the slave end stays open
// here so the terminal outlives the service's closes, until unplug().
class PtyBoard {
 public:
  explicit PtyBoard(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    EXPECT_EQ(unlockpt(master_), 0);
    const std::string slave = ptsname(master_);
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    std::filesystem::create_symlink(slave, link_);
  }
  ~PtyBoard() { unplug(); }

  // The next line the service wrote, without its line feed; "" after 10 s.
  std::string nextLine() {
    for (;;) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd p{master_, POLLIN, 0};
      char buf[256];
      if (poll(&p, 1, 10000) != 1) return "";
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until the service asks for the version, answers it and returns the
  // lines read before.
  std::vector<std::string> answerVersion(const std::string& version = "1.18.5") {
    std::vector<std::string> before;
    for (std::string line = nextLine(); line != "get version"; line = nextLine()) {
      if (line.empty()) {
        ADD_FAILURE() << "no version query";
        break;
      }
      before.push_back(line);
    }
    send("version: " + version + "\r\n");
    return before;
  }
  void send(const std::string& text) { EXPECT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // As a pulled cable: the link goes and reads of the service's port fail.
  void unplug() {
    if (master_ < 0) return;
    std::filesystem::remove(link_);
    close(slave_);
    close(master_);
    master_ = slave_ = -1;
  }

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
  std::string pending_;
};

}  // namespace act::testing
