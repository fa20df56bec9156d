#include "board/serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "board/line_reader.h"
#include "board_test_env.h"

namespace act {
namespace {

using testing::PortPair;

// A hang shows as a failure instead of a stuck test run; not a speed limit.
constexpr auto kHangLimit = std::chrono::seconds(10);

TEST(SerialPortTest, WriteAfterCloseFailsAndNeverReachesAReusedDescriptor) {
  PortPair pair;
  ASSERT_TRUE(pair.port->write("get version\n").ok());
  EXPECT_EQ(pair.written(), "get version\n");

  pair.port->close();
  // The freed descriptor numbers go to the next file opened; both are made
  // write ends of a pipe, so a stray write would be read at readEnd.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int readEnd = dup(pipeFds[0]);
  ASSERT_EQ(dup2(pipeFds[1], pipeFds[0]), pipeFds[0]);
  Status s = pair.port->write("clear jwd\n");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "write test-port: file already closed");
  char buf[16];
  fcntl(readEnd, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(readEnd, buf, sizeof buf), -1);
  close(readEnd);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(pair.written(), "");
}

TEST(SerialPortTest, CloseWakesABlockedReader) {
  PortPair pair;
  LineReader reader(pair.port);
  auto blocked = std::async(std::launch::async, [&] {
    std::string line;
    return reader.readLine(&line);
  });
  // Whether or not the reader is inside its read yet, it must end with an error.
  pair.port->close();
  ASSERT_EQ(blocked.wait_for(kHangLimit), std::future_status::ready);
  EXPECT_EQ(blocked.get().message(), "read test-port: file already closed");
}

TEST(LineReaderTest, SplitsChunksIntoLinesAndTreatsEndOfInputAsFailure) {
  PortPair pair;
  LineReader reader(pair.port);
  pair.send("version: 1.18.5\r\npn: DR");
  std::string line;
  ASSERT_TRUE(reader.readLine(&line).ok());
  EXPECT_EQ(line, "version: 1.18.5\r\n");
  pair.send("UV6\nled1: 1\n\ntail");
  ASSERT_TRUE(reader.readLine(&line).ok());
  EXPECT_EQ(line, "pn: DRUV6\n");
  ASSERT_TRUE(reader.readLine(&line).ok());
  EXPECT_EQ(line, "led1: 1\n");
  ASSERT_TRUE(reader.readLine(&line).ok());
  EXPECT_EQ(line, "\n");

  // The board unplugged: a read of no bytes fails, handing over what came before.
  close(pair.peer);
  pair.peer = -1;
  Status s = reader.readLine(&line);
  EXPECT_EQ(s.message(), "EOF");
  EXPECT_EQ(line, "tail");
}

}  // namespace
}  // namespace act
