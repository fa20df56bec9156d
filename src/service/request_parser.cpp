#include "service/request_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/ascii_case.h"
#include "platform/number_text.h"

namespace act {
namespace {

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                           std::string_view::npos);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The line without its line end ("\r\n" or a bare "\n").
std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The methods the router serves; HEAD is answered as GET without the body.
bool servedMethod(std::string_view m) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE", "CONNECT"})
    if (m == known) return true;
  return false;
}

// Whether text holds a CR that does not end a line: a peer that ends lines
// there would read the head or the trailers otherwise.
bool hasBareCr(std::string_view text) {
  for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
    if (cr + 1 == text.size() || text[cr + 1] != '\n') return true;
  return false;
}

// Whether the comma-separated list holds token, in any case.
bool listHas(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (equalsIgnoringCase(trim(list.substr(0, comma)), token)) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

// A Host value a name or address could have (its port included): not empty,
// no blank, control byte or "/".
bool plausibleHost(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '/';
  });
}

// The next line of a head and the rest after it; false when the line does not
// end in CR LF (a bare line feed is refused: a peer could read it otherwise).
bool nextLine(std::string_view* text, std::string_view* line) {
  size_t eol = text->find('\n');
  if (eol == std::string_view::npos || eol == 0 || (*text)[eol - 1] != '\r') return false;
  *line = text->substr(0, eol - 1);
  text->remove_prefix(eol + 1);
  return true;
}

}  // namespace

size_t HeadScanner::scan(std::string_view received) {
  discard_ = 0;
  if (status_ != 0) return 0;
  for (;;) {
    size_t eol = received.find('\n', scanned_);
    size_t lineEnd = eol == std::string_view::npos ? received.size() : eol;
    size_t length = lineEnd - lineStart_;
    if (eol == std::string_view::npos) {
      // A line that passed its limit is dropped as it comes: only its end matters.
      if (overLine_ == 0 && length > (inRequestLine_ ? limits_.maxRequestLine : limits_.maxHeaderLine) + 1)
        overLine_ = inRequestLine_ ? 414 : 400;
      if (overLine_ != 0) {
        discard_ = received.size();
        scanned_ = lineStart_ = 0;
      } else {
        scanned_ = received.size();
        if (received.size() > limits_.maxHead) status_ = 431;
      }
      started_ = started_ || received.size() > headStart_;
      return 0;
    }
    std::string_view line = withoutLineEnd(received.substr(lineStart_, eol + 1 - lineStart_));
    if (overLine_ != 0) {
      status_ = overLine_;
      return 0;
    }
    scanned_ = lineStart_ = eol + 1;
    if (inRequestLine_) {
      if (line.empty()) {
        headStart_ = lineStart_;
        continue;
      }
      started_ = true;
      inRequestLine_ = false;
      if (line.size() > limits_.maxRequestLine) {
        status_ = 414;
        return 0;
      }
    } else if (line.empty()) {
      return lineStart_;
    } else if (line.size() > limits_.maxHeaderLine) {
      status_ = 400;
      return 0;
    }
    if (lineStart_ > limits_.maxHead) {
      status_ = 431;
      return 0;
    }
  }
}

int parseHead(std::string_view text, RequestHead* head) {
  *head = RequestHead();
  if (hasBareCr(text)) return 400;
  // Blank lines before the request line were allowed by the scanner.
  while (text.starts_with("\r\n")) text.remove_prefix(2);
  std::string_view requestLine;
  if (!nextLine(&text, &requestLine)) return 400;

  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return 400;
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = requestLine.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return isTokenChar(c); }))
    return 400;
  if (target.empty() ||
      std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return 400;
  if (version == "HTTP/1.1") {
    head->minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    head->minorVersion = 0;
  } else {
    return 400;
  }
  head->method = std::string(method);
  head->target = std::string(target);

  bool closeAsked = false, keepAliveAsked = false, haveLength = false, haveEncoding = false;
  int hosts = 0;
  for (;;) {
    std::string_view line;
    if (!nextLine(&text, &line)) return 400;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) return 400;
    std::string_view value = trim(line.substr(colon + 1));
    if (value.find('\0') != std::string_view::npos) return 400;
    if (equalsIgnoringCase(name, "Content-Length")) {
      // One length only: two (even equal) could be read two ways along the way.
      uint64_t n = 0;
      if (haveLength || !parseWhole(value, &n)) return 400;
      haveLength = true;
      head->contentLength = n;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      if (haveEncoding || !equalsIgnoringCase(value, "chunked")) return 400;
      haveEncoding = true;
      head->chunked = true;
    } else if (equalsIgnoringCase(name, "Connection")) {
      closeAsked = closeAsked || listHas(value, "close");
      keepAliveAsked = keepAliveAsked || listHas(value, "keep-alive");
    } else if (equalsIgnoringCase(name, "Host")) {
      // One host only, and HTTP/1.1 must name it: two could be read two ways.
      if (++hosts > 1 || !plausibleHost(value)) return 400;
    } else if (equalsIgnoringCase(name, "Expect")) {
      head->expectContinue = equalsIgnoringCase(value, "100-continue");
    }
    head->headers.emplace_back(std::string(name), std::string(value));
  }
  if (haveLength && haveEncoding) return 400;
  if (head->minorVersion == 0 && head->chunked) return 400;
  if (head->minorVersion == 1 && hosts == 0) return 400;
  head->keepAlive = !closeAsked && (head->minorVersion == 1 || keepAliveAsked);
  if (!servedMethod(head->method)) return 400;
  return 0;
}

BodyDecoder::BodyDecoder(const RequestHead& head, uint64_t limit)
    : state_(head.chunked ? State::kSizeLine : State::kPlain), limit_(limit), remaining_(head.contentLength) {
  if (state_ == State::kPlain && remaining_ == 0) state_ = State::kDone;
}

size_t BodyDecoder::fail(int status) {
  state_ = State::kFailed;
  status_ = status;
  return 0;
}

size_t BodyDecoder::feed(std::string_view input, const Sink& sink) {
  // A size line is a hex number and extensions; trailers are header lines.
  constexpr size_t kMaxLine = 4096;
  size_t used = 0;
  while (used < input.size()) {
    std::string_view rest = input.substr(used);
    switch (state_) {
      case State::kPlain:
      case State::kChunk: {
        size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, rest.size()));
        sink(rest.substr(0, n));
        used += n;
        if (state_ == State::kPlain) received_ += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = state_ == State::kPlain ? State::kDone : State::kChunkEnd;
        break;
      }
      case State::kSizeLine:
      case State::kChunkEnd:
      case State::kTrailer: {
        size_t eol = rest.find('\n');
        size_t take = eol == std::string_view::npos ? rest.size() : eol + 1;
        if (line_.size() + take > kMaxLine) return fail(400);
        line_.append(rest.substr(0, take));
        used += take;
        if (eol == std::string_view::npos) break;
        std::string_view line = withoutLineEnd(line_);
        if (line.find('\r') != std::string_view::npos) return fail(400);
        if (state_ == State::kChunkEnd) {
          if (!line.empty()) return fail(400);
          state_ = State::kSizeLine;
        } else if (state_ == State::kTrailer) {
          if (line.empty()) state_ = State::kDone;
        } else {
          // Hex digits only, then nothing or extensions (";", or blanks before them).
          uint64_t size = 0;
          auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
          const std::string_view rest = line.substr(static_cast<size_t>(end - line.data()));
          if (ec != std::errc() || (!rest.empty() && rest.find_first_of("; \t") != 0)) return fail(400);
          if (size > limit_ - received_) return fail(413);
          received_ += size;
          remaining_ = size;
          state_ = size == 0 ? State::kTrailer : State::kChunk;
        }
        line_.clear();
        break;
      }
      case State::kDone:
      case State::kFailed:
        return used;
    }
  }
  return used;
}

}  // namespace act
