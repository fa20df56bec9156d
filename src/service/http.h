// Request and Response: the service's own view of one HTTP exchange.
//
// Handlers see only these types, so they are tested without a server and the
// HTTP library stays in one translation unit (server.cpp). A Request is
// read-only for handlers; a Response belongs to the one handler filling it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace act {

struct UploadedFile {
  std::string field;     // form field name
  std::string filename;  // as the client gave it
  std::string path;      // where the server stored the content
  std::string error;     // why the part could not be stored, when it could not
};

struct Request {
  std::string method;
  std::string path;      // decoded path, without the query
  std::string rawPath;   // the path as sent, still escaped
  std::string authority;  // the host an absolute target ("http://host/path") names; empty for "/path"
  std::string remoteAddress;  // the sender's IP address as text ("127.0.0.1", "::1")
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<UploadedFile> files;  // multipart uploads streamed to disk

  // First value of the query key, or nothing when the key is absent.
  std::optional<std::string> param(std::string_view key) const;
  // First value of the header (name compared without regard to case), or "".
  std::string header(std::string_view name) const;
  const UploadedFile* file(std::string_view field) const;
};

// What a streamed body's producer says after a piece: another follows, that
// was the last, or the body cannot be finished (the connection then closes
// before the body's end, so the client sees it cut short).
enum class BodyPiece { More, Last, Failed };
// Makes the next piece of a body that is sent while it is made, appending it
// to *out. Called on a worker thread, one call at a time, each after the
// piece before it was written, so a slow client holds back the producer.
using BodyStream = std::function<BodyPiece(std::string* out)>;

struct Response {
  int status = 200;
  std::string contentType;  // empty: chosen from the body when it is sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes their owner keeps (a kept page, a cached file), sent as the body
  // without a copy; when set, body stays empty.
  std::shared_ptr<const std::string> keptBody;
  // When set, the body is what stream makes, sent chunked; body stays empty,
  // keptBody unset and contentType must be set.
  BodyStream stream;

  // The body to send: keptBody's bytes when set, else body.
  std::string_view content() const { return keptBody ? std::string_view(*keptBody) : std::string_view(body); }

  // Sets a header, replacing any earlier value of the same name.
  void setHeader(std::string_view name, std::string value);
  void write(std::string_view text) { body.append(text); }
};

using Handler = std::function<void(const Request&, Response&)>;

// Answers with status and text as plain text: a refusal or an error in words.
void replyPlainText(Response& response, int status, std::string_view text);

// Splits a query string into decoded pairs ("+" is a blank); pairs that do not
// decode are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);
// Decodes %XX escapes; plusIsBlank also turns "+" into " ". Returns false on a
// malformed escape.
bool percentDecode(std::string_view in, bool plusIsBlank, std::string* out);
// Escapes all but letters, digits and "-_.~" as %XX (upper-case hex), for a
// query's key or value; blankAsPlus writes a blank as "+".
std::string percentEncode(std::string_view in, bool blankAsPlus);
// The path of a request target as handlers see it: its %XX escapes decoded
// ("+" stays), a malformed escape kept as it stands.
std::string decodeRequestPath(std::string_view raw);
// Splits a request target into the authority of its absolute form
// ("http://host:8095/x?y": "host:8095") and the rest ("/x?y"; "/" when it names
// no path). A target of the usual form ("/x?y") keeps it all with no authority.
// Returns false for an absolute target of another scheme than http or https.
bool splitTarget(std::string_view target, std::string_view* authority, std::string_view* rest);
// The content type a reply without one is sent with, judged from its first bytes.
std::string sniffContentType(std::string_view body);

}  // namespace act
