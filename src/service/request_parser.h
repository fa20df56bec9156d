// Reading HTTP/1.1 requests from a byte stream: the head (request line and
// header fields) and the body (by Content-Length or chunked), each fed in
// whatever pieces the network delivers, with the service's limits.
//
// No sockets here: the server feeds what it reads, and the same code is
// fuzzed with bytes split at random places. The framing rules that keep a
// request from being read two ways (smuggling) live in one place, parseHead.
// Each object belongs to one connection; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace act {

// The limits of a request. Lines are counted without their line end.
struct RequestLimits {
  size_t maxRequestLine = 8192;    // longer: 414
  size_t maxHeaderLine = 8192;     // longer: 400
  size_t maxHead = 32 * 1024;      // all lines of the head together, blank ones before it too; more: 431
                                   // (nginx's four buffers of 8 KiB)
  uint64_t maxBody = 1 << 20;      // a declared or chunked body beyond it: 413
};

// Finds the end of a request head in bytes that arrive in pieces, checking the
// line limits as it goes, so a client cannot make the server keep more. A line
// over its limit is answered once it ends (a client that never ends it is
// closed on without a reply), and its bytes are dropped meanwhile. Blank lines
// before the request line are skipped, as RFC 9112 allows.
class HeadScanner {
 public:
  explicit HeadScanner(const RequestLimits& limits) : limits_(limits) {}

  // Looks at the bytes received so far: the same start each time, growing,
  // except that the caller drops the first discardable() bytes after a call.
  // Returns the length of the head with its closing empty line once it is
  // whole, else 0: more is needed, or status() tells why it failed.
  size_t scan(std::string_view received);
  // 0 while fine; else the status to answer with (400, 414, 431).
  int status() const { return status_; }
  // The bytes the caller must drop before the next call (of a line too long).
  size_t discardable() const { return discard_; }
  // Whether any byte of a request arrived (blank lines before it excluded).
  bool started() const { return started_; }
  void reset() { *this = HeadScanner(limits_); }

 private:
  RequestLimits limits_;
  size_t scanned_ = 0;    // bytes looked at
  size_t lineStart_ = 0;  // where the current line starts
  size_t headStart_ = 0;  // after the blank lines before the request line
  size_t discard_ = 0;
  int overLine_ = 0;      // the status of a line over its limit, once it ends
  bool inRequestLine_ = true;
  bool started_ = false;
  int status_ = 0;
};

// A request head, split and checked.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: path and query, still escaped
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  bool chunked = false;
  uint64_t contentLength = 0;  // 0 when chunked
  bool keepAlive = true;       // by version and the Connection header
  bool expectContinue = false;
};

// Splits a head found by HeadScanner (the whole of it, with the empty line).
// Returns 0 and fills head, or 400: for a line that is malformed or does not
// end in CR LF, a CR anywhere else, a NUL in a value, a method the service
// does not serve, an HTTP version other than 1.0 or 1.1, a Content-Length that
// is not a number, more than one Content-Length, a Transfer-Encoding other
// than "chunked" (or chunked with HTTP/1.0), both Content-Length and
// Transfer-Encoding, more than one Host or one with a blank, control byte or
// "/" in it, or HTTP/1.1 without Host. A "close" anywhere in the Connection
// list ends the connection after the reply.
int parseHead(std::string_view text, RequestHead* head);

// Reads one request body, plain or chunked, and hands its bytes on as they
// arrive. A chunked body over the limit fails with 413; a plain one is
// checked against the limit by the caller before it is read at all.
class BodyDecoder {
 public:
  using Sink = std::function<void(std::string_view)>;
  BodyDecoder(const RequestHead& head, uint64_t limit);

  // Decodes from input, passing body bytes to sink. Returns the number of
  // input bytes used: fewer than given only when the body ended (the rest is
  // the next request) or failed.
  size_t feed(std::string_view input, const Sink& sink);
  bool done() const { return state_ == State::kDone; }
  // 0 while fine; else 400 (malformed chunking: a size that is not hex
  // digits followed by nothing, ";" or a blank, or a CR inside a size line,
  // a chunk's end or a trailer) or 413 (over the limit).
  int status() const { return status_; }
  // The body's bytes so far; a chunk counts in full once its size is read.
  uint64_t received() const { return received_; }

 private:
  enum class State { kPlain, kSizeLine, kChunk, kChunkEnd, kTrailer, kDone, kFailed };
  size_t fail(int status);

  State state_;
  uint64_t limit_;
  uint64_t remaining_ = 0;  // of the plain body or the current chunk
  uint64_t received_ = 0;
  std::string line_;  // the size line or trailer line being read
  int status_ = 0;
};

}  // namespace act
