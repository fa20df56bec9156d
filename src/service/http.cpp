#include "service/http.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii_case.h"

namespace act {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Request::param(std::string_view key) const {
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoringCase(k, name)) return v;
  return "";
}

const UploadedFile* Request::file(std::string_view field) const {
  // The pointer leads into files, so it holds only while the request and that vector stay
  // unchanged.
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

void replyPlainText(Response& response, int status, std::string_view text) {
  response.status = status;
  response.contentType = "text/plain; charset=utf-8";
  response.body.assign(text);
}

void Response::setHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) {
      v = std::move(value);
      return;
    }
  }
  if (headers.empty()) headers.reserve(8);  // a page's no-cache headers and its cookie: one allocation
  headers.emplace_back(std::string(name), std::move(value));
}

bool percentDecode(std::string_view in, bool plusIsBlank, std::string* out) {
  // Emptied first, so in must not be a view of *out.
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A digit beyond the end counts as invalid, so a trailing "%4" fails. "%2F" gives 2 * 16 +
      // 15 = 47, the slash.
      int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
      int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

std::string decodeRequestPath(std::string_view raw) {
  std::string out;
  if (percentDecode(raw, false, &out)) return out;
  // The failed attempt left what it had decoded so far in out.
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string one;
    // Each escape is tried alone: "a%zz%41" becomes "a%zzA", as "%zz" fails and its characters are
    // copied one by one.
    if (raw[i] == '%' && percentDecode(raw.substr(i, 3), false, &one) && raw.substr(i, 3).size() == 3) {
      out += one;
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::string percentEncode(std::string_view in, bool blankAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() * 3);
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or value.
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key, value;
    // Without "=" the whole piece is the key and the value stays empty: "a=1&&b" gives (a, 1) and
    // (b, "").
    if (!percentDecode(piece.substr(0, eq), true, &key)) continue;
    if (eq != std::string_view::npos && !percentDecode(piece.substr(eq + 1), true, &value)) continue;
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

bool splitTarget(std::string_view target, std::string_view* authority, std::string_view* rest) {
  *authority = {};
  *rest = target;
  if (target.starts_with('/') || target == "*") return true;
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view name = target.substr(0, scheme);
  if (!equalsIgnoringCase(name, "http") && !equalsIgnoringCase(name, "https")) return false;
  const std::string_view after = target.substr(scheme + 3);
  const size_t end = after.find_first_of("/?");
  *authority = after.substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view("/") : after.substr(end);
  return !authority->empty();
}

std::string sniffContentType(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' ||
                                 body[start] == '\r' || body[start] == '\f'))
    ++start;
  std::string_view head = body.substr(start);
  static const char* const kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B",
                                          "<BODY", "<BR", "<P", "<!--"};
  for (const char* tag : kHtmlTags) {
    std::string_view t(tag);
    // The strict size test guarantees a character after the tag to look at. That character keeps
    // "<B" from matching "<BODY>" or "<BR>".
    if (head.size() > t.size() && equalsIgnoringCase(head.substr(0, t.size()), t) &&
        (head[t.size()] == ' ' || head[t.size()] == '>'))
      return "text/html; charset=utf-8";
  }
  // Read as unsigned, so UTF-8 bytes from 0x80 up pass as text; an empty body is text too.
  for (unsigned char c : body.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace act
