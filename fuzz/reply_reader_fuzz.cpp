// The reply reader of the board's one-shot queries: the first byte picks the
// query (version, part number, TARN part number), the rest is what the board
// sends before it goes away. Exactly one answer must be handed over, taken
// from the lines read.
#include <sys/socket.h>
#include <unistd.h>

#include "board/board_state.h"
#include "board/commands.h"
#include "board/line_text.h"
#include "board/reply_reader.h"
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
  // All of it must fit into the socket's buffer before the reader starts.
  if (size == 0 || size > 64 * 1024) return 0;
  const Query& query = kQueries[data[0] % 3];
  const std::string_view sent = act::fuzz::text(data + 1, size - 1);

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  std::shared_ptr<act::SerialPort> port;
  FUZZ_CHECK(act::SerialPort::adopt(fds[0], "fuzz-port", &port).ok());
  FUZZ_CHECK(write(fds[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size()));
  close(fds[1]);  // the board goes away after its last byte

  // At the end of the bytes the reader pauses before retrying: close the port
  // then, as a stop of the board would.
  act::fuzz::clock().onSleep = [&port] { port->close(); };
  act::druv6ReadRoutineEnabled = true;
  act::LineReader reader(port);
  act::ReplySlot slot;
  act::readDruv6ResultRoutine(reader, slot, query.pattern, query.head);
  act::fuzz::clock().onSleep = nullptr;
  port->close();

  std::string answer;
  FUZZ_CHECK(slot.get(&answer));
  // A head's value comes trimmed of blanks, a matched line of control characters.
  FUZZ_CHECK(act::trimSpaces(answer) == answer || act::stripControlEnds(answer) == answer);
  FUZZ_CHECK(sent.find(answer) != std::string_view::npos);
  FUZZ_CHECK(answer.empty() || !act::druv6ReadRoutineEnabled);
  return 0;
}
