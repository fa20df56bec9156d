// Reading the reply of a one-shot board query: the first byte picks the query
// (version, part number, TARN part number), the rest is what the board sends.
// Lines are read as the board's reader reads them; the first line that
// answers gives the answer, which must come from that line.
#include <sys/socket.h>
#include <unistd.h>

#include "board/commands.h"
#include "board/line_reader.h"
#include "board/line_text.h"
#include "board/replies.h"
#include "fuzz/support.h"

namespace {

struct Query {
  const char* head;
  const char* pattern;
};
constexpr Query kQueries[] = {{act::druv6::kVersionName, act::druv6::kVersionPattern},
                              {act::druv6::kPartNumberName, act::druv6::kPartNumberPattern},
                              {act::druv6::kTarnPartNumberName, act::druv6::kTarnPartNumberPattern}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // All of it must fit into the socket's buffer before reading starts.
  if (size == 0 || size > 64 * 1024) return 0;
  const Query& query = kQueries[data[0] % 3];
  const RE2 pattern(query.pattern, RE2::Quiet);
  const std::string_view sent = act::fuzz::text(data + 1, size - 1);

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  std::shared_ptr<act::SerialPort> port;
  FUZZ_CHECK(act::SerialPort::adopt(fds[0], "fuzz-port", &port).ok());
  FUZZ_CHECK(write(fds[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size()));
  close(fds[1]);  // the board goes away after its last byte

  act::LineReader reader(port);
  std::string raw;
  while (reader.readLine(&raw).ok()) {
    const std::optional<std::string> answer = act::queryAnswer(raw, query.head, pattern);
    if (!answer) continue;
    // A head's value comes trimmed of blanks, a matched line of control characters.
    FUZZ_CHECK(act::trimSpaces(*answer) == *answer || act::stripControlEnds(*answer) == *answer);
    FUZZ_CHECK(raw.find(*answer) != std::string::npos);
    break;
  }
  port->close();
  return 0;
}
