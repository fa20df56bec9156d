#include "platform/socket_http_channel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "platform/ascii_case.h"
#include "platform/system_error.h"

namespace act {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 64 * 1024;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The end of the head in text (after its blank line), or npos while it is
// not all there. Lines may end in CR LF or LF alone.
size_t headEnd(std::string_view text) {
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
    if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return at + 3;
  }
  return std::string_view::npos;
}

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (equalsIgnoringCase(trimmed(list.substr(0, comma)), token)) return true;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return false;
}

}  // namespace

// What the head of a reply says about it and its body.
struct SocketHttpChannel::Reply {
  long status = 0;
  bool keepAlive = false;  // the server keeps the connection after it
  bool chunked = false;
  bool sized = false;      // with a Content-Length
  uint64_t length = 0;

  // Parses a head "HTTP/1.x NNN ...", then its fields. False when it is none.
  bool parse(std::string_view head) {
    const size_t eol = head.find('\n');
    const std::string_view line = trimmed(head.substr(0, eol));
    if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[8] != ' ') return false;
    const bool http11 = line[7] != '0';
    auto [end, ec] = std::from_chars(line.data() + 9, line.data() + 12, status);
    if (ec != std::errc() || end != line.data() + 12) return false;
    bool close = false, keep = false;
    for (std::string_view rest = head.substr(eol + 1); !rest.empty();) {
      const size_t next = rest.find('\n');
      const std::string_view field = rest.substr(0, next);
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
      const size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trimmed(field.substr(0, colon)), value = trimmed(field.substr(colon + 1));
      if (equalsIgnoringCase(name, "Content-Length")) {
        auto [e, err] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (err != std::errc() || e != value.data() + value.size()) return false;
        sized = true;
      } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        chunked = hasToken(value, "chunked");
      } else if (equalsIgnoringCase(name, "Connection")) {
        close = close || hasToken(value, "close");
        keep = keep || hasToken(value, "keep-alive");
      }
    }
    keepAlive = !close && (http11 || keep);
    return true;
  }
  bool bodiless() const { return status == 204 || status == 304; }
};

SocketHttpChannel::SocketHttpChannel(std::string host, int port)
    : host_(std::move(host)), port_(port), origin_(host_ + ":" + std::to_string(port)) {}

SocketHttpChannel::~SocketHttpChannel() { close(); }

void SocketHttpChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  written_ = 0;
  in_.clear();
}

Status SocketHttpChannel::await(short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Status::Unavailable("no reply within " + std::to_string(timeout_.count()) + " ms");
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return Status::OK();  // ready, or an error the next call reports
    if (n < 0 && errno != EINTR) return systemError("poll", errno);
  }
}

Status SocketHttpChannel::open(Deadline deadline) {
  close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found); rc != 0)
    return Status::Unavailable("resolve " + host_ + ": " + ::gai_strerror(rc));
  Status last = Status::Unavailable("connect " + origin_ + ": no address");
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ < 0) {
      last = systemError("socket", errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int err = ::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      if (last = await(POLLOUT, deadline); !last.ok()) {
        close();
        break;
      }
      socklen_t size = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &size);
    }
    if (err == 0) {
      ::freeaddrinfo(found);
      return Status::OK();
    }
    last = systemError("connect " + origin_, err);
    close();
  }
  ::freeaddrinfo(found);
  return last;
}

bool SocketHttpChannel::idleAndUp() {
  // An idle connection has nothing to read: a byte or the end means the
  // server spoke out of turn or closed it.
  char byte;
  return fd_ >= 0 && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool SocketHttpChannel::trySend(std::string_view request) {
  if (!idleAndUp()) {
    close();
    return false;
  }
  const ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n <= 0) return false;
  written_ = static_cast<size_t>(n);
  return true;
}

Status SocketHttpChannel::writeRest(std::string_view request, Deadline deadline) {
  while (written_ < request.size()) {
    const ssize_t n = ::send(fd_, request.data() + written_, request.size() - written_, MSG_NOSIGNAL);
    if (n > 0) {
      written_ += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s = await(POLLOUT, deadline); !s.ok()) return s;
    } else if (errno != EINTR) {
      return systemError("write to " + origin_, errno);
    }
  }
  return Status::OK();
}

Status SocketHttpChannel::fill(Deadline deadline, bool* eof) {
  *eof = false;
  char buffer[4096];
  // Acknowledge at once what arrives: a server that writes its reply in
  // pieces (head, then body) would otherwise wait for our delayed ACK before
  // its second piece, and the next event with it. The kernel drops the flag
  // now and then, so it is set before every read.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      in_.append(buffer, static_cast<size_t>(n));
      return Status::OK();
    }
    if (n == 0) {
      *eof = true;
      return Status::OK();
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s = await(POLLIN, deadline); !s.ok()) return s;
    } else if (errno != EINTR) {
      return systemError("read from " + origin_, errno);
    }
  }
}

Status SocketHttpChannel::readReply(Deadline deadline, long* status, bool* keep) {
  const Status cut = Status::Unavailable("connection closed in the reply by " + origin_);
  bool eof = false, answered = false;
  // Fills until pred holds; the stream's end first is an error.
  auto until = [&](auto pred) {
    while (!pred()) {
      if (Status s = fill(deadline, &eof); !s.ok()) return s;
      answered = answered || !in_.empty();
      if (eof) return answered ? cut : Status::Unavailable("connection closed before the reply by " + origin_);
    }
    return Status::OK();
  };
  // Drops n bytes of body.
  auto skip = [&](uint64_t n) {
    while (n > 0) {
      if (Status s = until([&] { return !in_.empty(); }); !s.ok()) return s;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, in_.size()));
      in_.erase(0, take);
      n -= take;
    }
    return Status::OK();
  };
  Reply reply;
  do {  // interim replies (100 Continue) come before the one that counts
    size_t end = std::string::npos;
    auto headRead = [&] { return (end = headEnd(in_)) != std::string::npos || in_.size() > kMaxHead; };
    if (Status s = until(headRead); !s.ok()) return s;
    if (end == std::string::npos) return Status::Corrupt("reply head too large from " + origin_);
    reply = Reply();
    if (!reply.parse(std::string_view(in_).substr(0, end))) return Status::Corrupt("malformed reply from " + origin_);
    in_.erase(0, end);
  } while (reply.status >= 100 && reply.status < 200);
  *status = reply.status;
  *keep = reply.keepAlive;
  if (reply.bodiless()) return Status::OK();
  if (reply.chunked) {
    for (;;) {
      size_t eol = std::string::npos;
      if (Status s = until([&] { return (eol = in_.find('\n')) != std::string::npos; }); !s.ok()) return s;
      uint64_t size = 0;
      auto [p, ec] = std::from_chars(in_.data(), in_.data() + eol, size, 16);
      if (ec != std::errc()) return Status::Corrupt("malformed chunk from " + origin_);
      in_.erase(0, eol + 1);
      if (size == 0) break;
      if (Status s = skip(size); !s.ok()) return s;
      if (Status s = until([&] { return (eol = in_.find('\n')) != std::string::npos; }); !s.ok()) return s;
      in_.erase(0, eol + 1);
    }
    for (;;) {  // trailer fields up to the blank line
      size_t eol = std::string::npos;
      if (Status s = until([&] { return (eol = in_.find('\n')) != std::string::npos; }); !s.ok()) return s;
      const bool blank = trimmed(std::string_view(in_).substr(0, eol)).empty();
      in_.erase(0, eol + 1);
      if (blank) break;
    }
  } else if (reply.sized) {
    if (Status s = skip(reply.length); !s.ok()) return s;
  } else {  // the body ends with the connection
    *keep = false;
    while (!eof) {
      in_.clear();
      if (Status s = fill(deadline, &eof); !s.ok()) return s;
    }
  }
  // Bytes beyond the reply were never asked for: the connection is not trusted.
  if (!in_.empty()) *keep = false;
  return Status::OK();
}

Status SocketHttpChannel::exchange(std::string_view request, bool sent, std::chrono::milliseconds timeout,
                                   long* status) {
  const Deadline deadline = Clock::now() + timeout;
  timeout_ = timeout;
  *status = 0;
  if (!sent) {
    if (!idleAndUp()) {
      if (Status s = open(deadline); !s.ok()) return s;
    }
    written_ = 0;
  }
  bool keep = false;
  Status s = writeRest(request, deadline);
  if (s.ok()) s = readReply(deadline, status, &keep);
  if (!s.ok()) {
    close();
  } else if (!keep) {
    open(deadline);  // ready for the next request; a failure is the next request's to report
  }
  return s;
}

}  // namespace act
