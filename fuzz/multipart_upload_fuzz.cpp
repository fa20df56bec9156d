// The firmware upload, end to end through the service's own server on
// loopback: the input's first line is the Content-Type, the rest the body of a
// POST to /druv6/update-firmware. The server reads the request and streams the
// form's file parts to temporary files; the handler checks and stores the
// firmware. Every request must get a reply, leave no temporary file behind,
// and write nothing but the firmware work folder.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "board/board.h"
#include "board/board_endpoints.h"
#include "board/firmware_update.h"
#include "fuzz/support.h"
#include "platform/workdir_files.h"
#include "service/router.h"
#include "service/server.h"

namespace fs = std::filesystem;

namespace {

constexpr int kReplyWaitMs = 10000;

int freeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  FUZZ_CHECK(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
  FUZZ_CHECK(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0);
  close(s);
  return ntohs(a.sin_port);
}

int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (r != 0 && errno == EINTR);
  if (r == 0) return s;
  close(s);
  return -1;
}

// The server runs for the whole process; its uploads go to a private TMPDIR.
int startServer() {
  static const int port = [] {
    const fs::path tmp = fs::path(act::fuzz::workdir()) / "tmp";
    fs::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    const int p = freeLoopbackPort();
    auto* router = new act::Router;  // lives as long as the server thread, as does the board
    auto* board = new act::Board({.productHasBoard = [] { return false; },
                                  .setTriggerMode = [](act::Board&) {},
                                  .startLighting = [](act::Board&) {},
                                  .startIlmStatus = [](act::Board&) {}});
    router->handle("/druv6/update-firmware", act::RouteClass::board, [board](const act::Request& request, act::Response& response) {
      act::OnDruv6UpdateFirmware(*board, request, response);
    });
    std::thread([router, p] {
      // libFuzzer's timer signal must not interrupt the server's accept();
      // its worker threads inherit the mask.
      sigset_t asynchronous;
      sigfillset(&asynchronous);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&asynchronous, sig);
      pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr);
      act::ServerOptions options;
      options.host = "127.0.0.1";
      options.port = p;
      options.workers = 4;
      act::serve(*router, options);
    }).detach();
    for (int i = 0; i < 500; ++i) {
      if (int s = connectTo(p); s >= 0) {
        close(s);
        return p;
      }
      usleep(10000);
    }
    FUZZ_CHECK(!"the server did not start");
    return p;
  }();
  return port;
}

bool sendAll(int s, const std::string& data) {
  for (size_t done = 0; done < data.size();) {
    ssize_t n = send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one reply. Returns its status, or 0 when the connection ended first;
// *keep is false when the server closes the connection after it.
int readReply(int s, bool* keep) {
  std::string in;
  size_t headEnd = std::string::npos;
  size_t need = std::string::npos;
  char buf[8192];
  for (;;) {
    if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = in.substr(0, headEnd);
      const size_t cl = head.find("Content-Length: ");
      need = headEnd + 4 + (cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16)));
      *keep = head.find("Connection: close") == std::string::npos;
    }
    if (need != std::string::npos && in.size() >= need) return std::atoi(in.c_str() + 9);
    pollfd p{s, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, kReplyWaitMs);  // libFuzzer's timer signal interrupts it
    while (ready < 0 && errno == EINTR);
    FUZZ_CHECK(ready == 1);  // a reply, or the end, within the wait
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    in.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int connection = -1;
  act::fuzz::InWorkdir here;  // the firmware work folder
  const int port = startServer();
  const std::string_view input = act::fuzz::text(data, size);
  const size_t eol = input.find('\n');
  std::string contentType;
  for (char c : input.substr(0, eol))
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') contentType += c;
  const std::string_view body = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

  const std::string request = "POST /druv6/update-firmware HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                              contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                              std::string(body);
  int status = 0;
  bool keep = false;
  for (int attempt = 0; attempt < 2 && status == 0; ++attempt) {
    if (connection < 0) connection = connectTo(port);
    FUZZ_CHECK(connection >= 0);
    if (sendAll(connection, request)) status = readReply(connection, &keep);
    if (status == 0 || !keep) {
      close(connection);
      connection = -1;
    }
  }
  FUZZ_CHECK(status >= 200 && status < 600);

  const fs::path work(act::fuzz::workdir());
  FUZZ_CHECK(fs::is_empty(work / "tmp"));  // every stored part removed with its request
  for (const auto& name : act::fuzz::entryNames(work)) FUZZ_CHECK(name == "tmp" || name == act::kFirmwareWorkDir);
  return 0;
}
