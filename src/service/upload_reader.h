// UploadReader: reads a multipart form (RFC 7578) as it arrives and streams
// the first file part of the one field it wants into a temporary file; every
// other part is read and dropped, so memory and disk stay small whatever the
// form holds.
//
// Once the form (part heads and content) passes the cap, everything stored is
// removed and the rest is only drained, so the client still gets its reply. The temporary
// files are removed when the reader goes: keep it as long as the request that
// names them. One reader per request; not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/http.h"

namespace act {

class UploadReader {
 public:
  // contentType is the request's Content-Type; without a multipart boundary
  // the body is only drained and the form counts as malformed. field names
  // the file part that is stored.
  UploadReader(std::string_view contentType, uint64_t cap, std::string field);
  ~UploadReader();
  UploadReader(const UploadReader&) = delete;
  UploadReader& operator=(const UploadReader&) = delete;

  // Takes the next bytes of the body.
  void feed(std::string_view data);
  // Ends the body. Returns true when the form was whole (its closing
  // boundary came); the files of a malformed form are removed.
  bool finish();
  // The file stored, at most one (none when over the cap); it stays until the reader goes.
  const std::vector<UploadedFile>& files() const { return files_; }
  bool overCap() const { return over_; }

 private:
  enum class State { kPreamble, kPartHead, kPartBody, kEpilogue, kFailed };
  void parse();
  bool startPart(std::string_view head);
  void append(std::string_view data);
  void closePart();
  void removeFiles();

  const uint64_t cap_;
  const std::string field_;
  std::string delimiter_;  // "\r\n--" and the boundary
  State state_ = State::kFailed;
  std::string pending_;    // bytes not parsed yet (at most a head or a delimiter's length)
  std::vector<UploadedFile> files_;
  int fd_ = -1;            // the temporary file of the part being read
  uint64_t total_ = 0;
  bool over_ = false;
};

// The field name and file name of a part head's Content-Disposition line, in
// the form `form-data; name="x"; filename="y"` (the file name may be absent).
// Returns false when the line does not have that form.
bool parseContentDisposition(std::string_view line, std::string* name, std::string* filename);

}  // namespace act
