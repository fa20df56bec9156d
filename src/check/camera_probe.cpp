/*
 * Fetches a camera module's reply over HTTP and picks the requested name=value pairs out of it.
 * getParams clears the result, sends the request, checks the status and only then hands the body
 * to parseCameraReply, which cuts it at semicolons and equals signs.
 */
#include "check/camera_probe.h"

#include <algorithm>

#include "platform/env.h"
#include "productdata/server_reply.h"

namespace act {
namespace {

// Every occurrence of what removed from text.
std::string removeAll(std::string text, std::string_view what) {
  // The search resumes where the text was cut, not past it. The argument what must not be empty,
  // since an empty one would match at the same place for ever.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

// The parts are views into text, which must outlive them. Empty parts are kept: "a=1;" gives "a=1"
// and an empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

Status cameraStatusError(const std::string& address, long status, std::string_view body) {
  const std::string_view excerpt = replyExcerpt(body);
  return Status::Unavailable("the camera module answered HTTP " + std::to_string(status) + " to GET \"" + address +
                             "\"" + (excerpt.empty() ? "" : ": " + std::string(excerpt)));
}

std::chrono::milliseconds cameraQueryTimeout(int64_t configuredSeconds) {
  if (configuredSeconds <= 0) return kCameraQueryBound;
  // Converted from seconds to milliseconds on return, so 5 becomes 5000 ms.
  return std::chrono::seconds(configuredSeconds);
}

CameraValues parseCameraReply(std::string_view body, const std::vector<std::string>& params) {
  const std::string text = removeAll(std::string(body), " \n\r");
  CameraValues values;
  for (std::string_view raw : split(text, ';')) {
    while (!raw.empty() && (raw.front() == '\r' || raw.front() == '\n')) raw.remove_prefix(1);
    const std::string piece = removeAll(std::string(raw), " ");
    // The cut-up text stays in the named variable piece because parts only points into it.
    const std::vector<std::string_view> parts = split(piece, '=');
    // With a and b requested, the reply a="1"; b=2;c yields a as 1 and b as 2, while c has no
    // equals sign and is dropped here. A piece such as a=b=c splits into three and is dropped too.
    if (parts.size() != 2 || parts[1].empty()) continue;
    // Names must match exactly, including case.
    if (std::find(params.begin(), params.end(), parts[0]) == params.end()) continue;
    values[std::string(parts[0])] = std::string(trimQuotes(parts[1]));
  }
  return values;
}

Status getParams(const std::string& address, const std::vector<std::string>& params, std::chrono::milliseconds timeout,
                 CameraValues* values) {
  values->clear();
  HttpReply reply;
  if (Status s = env().http->get(address, timeout, &reply); !s.ok()) return s;
  if (!isSuccessStatus(reply.status)) return cameraStatusError(address, reply.status, reply.body);
  *values = parseCameraReply(reply.body, params);
  return Status::OK();
}

}  // namespace act
