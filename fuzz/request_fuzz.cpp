// The request path of the HTTP server without sockets: the input is what a
// client sends on one connection. Its first byte picks the size of the pieces
// the bytes arrive in; the rest is read as requests one after the other (head,
// then body) with the service's limits, exactly as the server reads them.
// Reading in pieces must give what reading whole gives, a failed request ends
// the connection, no body passes its limit, and a head that passes can be read
// one way only.
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "platform/ascii_case.h"
#include "service/request_parser.h"

namespace {

// What one connection's bytes were read as: for each request its head's
// length and body, and how the last one failed (its status, 0 for none).
struct Reading {
  std::vector<std::pair<size_t, std::string>> requests;
  int failed = 0;
  bool operator==(const Reading&) const = default;
};

Reading readConnection(std::string_view input, size_t step) {
  const act::RequestLimits limits;
  Reading out;
  act::HeadScanner scanner(limits);
  std::string received;
  size_t at = 0;
  // Takes the next piece from the input; false once it is used up.
  auto arrive = [&] {
    if (at >= input.size()) return false;
    const size_t n = std::min(step, input.size() - at);
    received.append(input.substr(at, n));
    at += n;
    return true;
  };
  for (;;) {
    size_t length = scanner.scan(received);
    received.erase(0, scanner.discardable());
    if (scanner.status() != 0) {
      out.failed = scanner.status();
      return out;
    }
    if (length == 0) {
      if (!arrive()) return out;
      continue;
    }
    act::RequestHead head;
    const int status = act::parseHead(std::string_view(received).substr(0, length), &head);
    received.erase(0, length);
    scanner.reset();
    if (status != 0) {
      out.failed = status;
      return out;
    }
    FUZZ_CHECK(!(head.chunked && head.contentLength != 0));
    // A head read one way only: no CR, LF or NUL left in a value, and one Host
    // (exactly one in HTTP/1.1).
    int hosts = 0;
    for (const auto& [name, value] : head.headers) {
      FUZZ_CHECK(!name.empty() && name.find_first_of(": \t\r\n") == std::string::npos);
      FUZZ_CHECK(value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
      if (act::equalsIgnoringCase(name, "Host")) ++hosts;
    }
    FUZZ_CHECK(hosts <= 1 && (head.minorVersion == 0 || hosts == 1));
    if (!head.chunked && head.contentLength > limits.maxBody) {
      out.failed = 413;
      return out;
    }
    act::BodyDecoder decoder(head, limits.maxBody);
    std::string body;
    for (;;) {
      const size_t used = decoder.feed(received, [&](std::string_view piece) { body.append(piece); });
      FUZZ_CHECK(used <= received.size());
      received.erase(0, used);
      // Chunk sizes count as soon as they are read, so the cap holds before the bytes come.
      FUZZ_CHECK(decoder.received() <= limits.maxBody && body.size() <= decoder.received());
      if (decoder.status() != 0) {
        out.failed = decoder.status();
        return out;
      }
      if (decoder.done()) {
        FUZZ_CHECK(body.size() == decoder.received());
        break;
      }
      FUZZ_CHECK(received.empty());  // all of it taken while the body goes on
      if (!arrive()) return out;
    }
    out.requests.emplace_back(length, std::move(body));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input = act::fuzz::text(data + 1, size - 1);
  const size_t step = 1 + data[0] % 17;
  const Reading whole = readConnection(input, input.size() + 1);
  const Reading pieces = readConnection(input, step);
  FUZZ_CHECK(whole == pieces);
  return 0;
}
