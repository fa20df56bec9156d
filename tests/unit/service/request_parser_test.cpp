/*
 * Follows a request through its three stages: HeadScanner finds the end of the head and enforces
 * size limits, parseHead turns the head into a RequestHead, and BodyDecoder, built from that,
 * takes the body out of the bytes that follow. Input arrives in pieces of several sizes, because
 * the result must not depend on how the network cuts it. A status of 0 means no error; otherwise
 * it is the HTTP status to answer with.
 */
#include "service/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace act {
namespace {

// The outcome of scanning input as it arrives in pieces of size step (0: whole):
// the head's length, or minus the status it failed with; 0 when more is needed.
long scanInPieces(const std::string& input, size_t step) {
  // The scanner keeps its place between calls, so one instance must see all pieces of a request in
  // order.
  HeadScanner scanner{RequestLimits{}};
  std::string received;
  for (size_t at = 0; at < input.size();) {
    // Step 0 takes the whole input at once; otherwise the last piece may be shorter than step.
    size_t n = step == 0 ? input.size() : std::min(step, input.size() - at);
    received.append(input, at, n);
    at += n;
    size_t length = scanner.scan(received);
    // Bytes the scanner no longer needs are dropped after each call, as a caller must do to keep
    // its buffer small.
    received.erase(0, scanner.discardable());
    // The status comes before the length, so a failed head is never reported as complete; 414 is
    // returned as -414.
    if (scanner.status() != 0) return -scanner.status();
    if (length > 0) return static_cast<long>(length);
  }
  return 0;
}

TEST(HeadScanner, LimitsAndHeadEndWhateverThePieces) {
  // The longest line allowed has 8192 bytes without its line end. "GET /" plus substr(5) keeps the
  // total: 5 + 8187 = 8192, and two line ends make the expected 8196. One byte more gives 414 for
  // a request line and 400 for a header line.
  const std::string line(8192, 'a'), longer(8193, 'a');
  auto manyLines = [](int n) {
    std::string s = "GET / HTTP/1.1\r\n";
    // Each line has 11 bytes and the rest of the head 18, so 2900 lines make 31918 bytes and 3000
    // make 33018. The limit on the whole head lies between them, though no single line is long.
    for (int i = 0; i < n; ++i) s += "X-Many: 1\r\n";
    return s + "\r\n";
  };
  const std::string manySmall = manyLines(2900);
  const struct {
    std::string input;
    long expected;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET", 27},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},               // blank lines before the request line
      {"GET /" + line.substr(5) + "\r\n\r\n", 8196},        // a request line at the limit
      {"GET /" + longer.substr(5) + "\r\n\r\n", -414},
      {"GET /" + longer.substr(5), 0},                      // answered only once the line ends
      {"GET / HTTP/1.1\r\nX: " + longer + "\r\n\r\n", -400},
      {manySmall, static_cast<long>(manySmall.size())},     // 32 KB of short lines
      {manyLines(3000), -431},                             // 33 KB
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
      // This leaves out just the two heads of many lines, which would need over 30000 scans each.
      if (step == 1 && c.input.size() > 20000) continue;
      EXPECT_EQ(scanInPieces(c.input, step), c.expected) << c.input.substr(0, 40) << " step " << step;
    }
  }
}

TEST(HeadScanner, DropsTheBytesOfALineOverItsLimit) {
  HeadScanner scanner{RequestLimits{}};
  // These 20005 bytes hold no line end. The scanner may not answer yet, but it lets go of all of
  // them, so an endless line cannot fill the buffer.
  std::string received = "GET /" + std::string(20000, 'a');
  scanner.scan(received);
  EXPECT_EQ(scanner.discardable(), received.size());
  EXPECT_TRUE(scanner.started());
  // Only the new bytes are passed, as if the caller had dropped the rest. The scanner must
  // remember that the line was too long and report 414 now that it ends.
  EXPECT_EQ(scanner.scan(" HTTP/1.1\r\n"), 0u);
  EXPECT_EQ(scanner.status(), 414);
}

// HTTP/1.1 keeps the connection open unless told otherwise, HTTP/1.0 closes it. Connection is read
// as a list of whole words over all its headers, so "TE, close" closes but "closed" does not, and
// close wins over keep-alive.
TEST(ParseHead, FramingAndConnection) {
  const struct {
    std::string head;
    int status;
    // The defaults let a row that expects a refusal give just its head and status.
    bool chunked = false;
    uint64_t length = 0;
    bool keepAlive = false;
  } cases[] = {
      {"GET /a?b HTTP/1.1\r\nHost: x\r\n\r\n", 0, false, 0, true},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n", 0, false, 12, true},
      {"POST / HTTP/1.1\r\nHost: x\r\ntransfer-encoding: Chunked\r\n\r\n", 0, true, 0, true},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 0, false, 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: TE, close\r\n\r\n", 0, false, 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: TE\r\nConnection: CLOSE , x\r\n\r\n", 0, false, 0, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: closed\r\n\r\n", 0, false, 0, true},
      {"GET / HTTP/1.0\r\n\r\n", 0, false, 0, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, false, 0, true},
      {"GET / HTTP/1.0\r\nConnection: TE, keep-alive\r\n\r\n", 0, false, 0, true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", 0, false, 0, false},
      {"GET / HTTP/1.1\r\nHost: [::1]:8095\r\nX-Ctl: a\x01" "b\x1b\x7f\r\n\r\n", 0, false, 0, true},
      // A CR that ends no line, wherever it stands, and a NUL in a value.
      {"GET / HTTP/1.1\r\nHost: x\r\nX: y\rTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: y\r\r\n\r\n", 400},
      {"GET / HTTP/1.1\rX: y\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\n\rX: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX: a\x00" "b\r\n\r\n", 400},
      // Host: exactly one in HTTP/1.1, at most one in 1.0, a plausible name.
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\nHost: x\n\n", 400},  // stricter than RFC 9112 demands
      {"GET / HTTP/9.9\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"FOO / HTTP/1.1\r\n\r\n", 400},
      {"\x01\x02 / HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RequestHead head;
    EXPECT_EQ(parseHead(c.head, &head), c.status) << c.head;
    // After a refusal the fields of head are not compared, since only the status counts.
    if (c.status != 0) continue;
    EXPECT_EQ(head.chunked, c.chunked) << c.head;
    EXPECT_EQ(head.contentLength, c.length) << c.head;
    EXPECT_EQ(head.keepAlive, c.keepAlive) << c.head;
  }
  RequestHead head;
  // The target stays as sent, with %20 and the query in place, while blanks around a header's
  // value are cut off.
  ASSERT_EQ(parseHead("PUT /x%20y?q=1 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nA:  b \r\n\r\n", &head), 0);
  EXPECT_EQ(head.method, "PUT");
  EXPECT_EQ(head.target, "/x%20y?q=1");
  EXPECT_TRUE(head.expectContinue);
  EXPECT_EQ(head.headers.back(), (std::pair<std::string, std::string>("A", "b")));
}

// The body decoded from input fed in pieces of size step, the input bytes it
// used and its status.
struct Decoded {
  // used tells how many input bytes belong to the body; the caller needs it to find where the next
  // request starts.
  std::string body;
  size_t used = 0;
  int status = 0;
  bool done = false;
};
Decoded decode(const std::string& head, const std::string& input, size_t step, uint64_t limit = 1 << 20) {
  RequestHead h;
  EXPECT_EQ(parseHead(head, &h), 0);
  BodyDecoder decoder(h, limit);
  Decoded out;
  // Stepping by step assumes that feed takes a whole piece unless the body ends or fails in it,
  // and both of these end the loop.
  for (size_t at = 0; at < input.size() && !decoder.done() && decoder.status() == 0; at += step) {
    out.used += decoder.feed(std::string_view(input).substr(at, step), [&](std::string_view p) { out.body += p; });
  }
  out.status = decoder.status();
  out.done = decoder.done();
  return out;
}

TEST(BodyDecoder, PlainAndChunkedInAnyPieces) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string plain = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
  for (size_t step : {size_t{1}, size_t{3}, size_t{1000}}) {
    // GET /next plays a second request sent right behind the body. Even when both come in one
    // piece, only the 5 bytes of hello may be used.
    Decoded d = decode(plain, "hello" "GET /next", step);
    EXPECT_TRUE(d.done);
    EXPECT_EQ(d.body, "hello");
    EXPECT_EQ(d.used, 5u);

    // Sizes are hexadecimal, so A announces 10 bytes. The extension after the semicolon, the blank
    // after A and the trailer are accepted and left out of the body, but they count as used.
    const std::string body = "5;ext=1\r\nhello\r\nA \r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n";
    d = decode(chunked, body + "GET /next", step);
    EXPECT_TRUE(d.done) << step;
    EXPECT_EQ(d.body, "hello0123456789");
    EXPECT_EQ(d.used, body.size());
  }
  // The limit is 1 << 20, or 1048576 bytes. Hexadecimal 100001 is one more and fails at the size
  // line, before any data. 80000 and 80001 each fit, but together they make 1048577.
  const struct {
    std::string body;
    int status;
  } bad[] = {
      {"zz\r\n", 400},
      {" 5\r\nhello\r\n0\r\n\r\n", 400},             // leading blanks before a size
      {"\t5\r\nhello\r\n0\r\n\r\n", 400},
      {"5\r\nhello\r\n 0\r\n\r\n", 400},
      {"0x5\r\nhello\r\n0\r\n\r\n", 400},
      {"+5\r\nhello\r\n0\r\n\r\n", 400},
      {"\r\n", 400},
      {"5;a\rb\r\nhello\r\n0\r\n\r\n", 400},           // a CR inside the size line
      {"5\r\nhello\r\n0\r\nX: y\rZ: w\r\n\r\n", 400},  // and inside a trailer
      {"5\r\nhelloXX\r\n", 400},                    // no line end after the data
      {"-1\r\n", 400},
      {"ffffffffffffffffff\r\n", 400},
      {std::string(5000, '1'), 400},                 // a size line without end
      {"100001\r\n", 413},                           // one chunk over the limit
      {"80000\r\n" + std::string(0x80000, 'a') + "\r\n80001\r\n", 413},  // together over it
  };
  // Pieces of 4096 bytes cut the 5000 digits in two, so the length of a size line must be tracked
  // across calls.
  for (const auto& c : bad) EXPECT_EQ(decode(chunked, c.body, 4096).status, c.status) << c.body.substr(0, 20);
}

}  // namespace
}  // namespace act
