/*
 * Splits a multipart form that arrives in pieces of arbitrary size and writes the first file of
 * one chosen field to a temporary file. feed() adds bytes to pending_, and parse() moves through
 * preamble, part head and part body until the closing delimiter or a malformed form stops it,
 * holding back whatever might be an incomplete token. Every head and body byte goes through
 * append(), which enforces the cap and writes only while a file is open. finish() must follow the
 * last piece, as it tells a complete form from a truncated one; the destructor deletes the
 * temporary files still listed.
 */
#include "service/upload_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/ascii_case.h"
#include "platform/system_error.h"

namespace act {
namespace {

// A part head longer than this is refused: the form is malformed.
constexpr size_t kMaxPartHead = 8192;

// The cast matters: isspace is undefined for negative values, which a byte above 127 would be
// where char is signed.
std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

bool onlyBlanks(std::string_view s) { return skipBlanks(s).empty(); }

// The boundary parameter of a multipart/form-data content type, or "".
std::string boundaryOf(std::string_view contentType) {
  if (!startsWithIgnoringCase(contentType, "multipart/form-data")) return "";
  size_t at = contentType.find("boundary=");
  if (at == std::string_view::npos) return "";
  std::string_view b = contentType.substr(at + 9);
  if (b.size() >= 2 && b.front() == '"') {
    size_t close = b.find('"', 1);
    // An opening quote without a closing one yields no boundary at all, rather than a guess at
    // where it ends.
    b = close == std::string_view::npos ? std::string_view() : b.substr(1, close - 1);
  } else {
    b = b.substr(0, b.find(';'));
    while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.remove_suffix(1);
  }
  // 70 characters is the longest boundary the multipart standard allows; a longer one is treated
  // like a missing one.
  return b.size() <= 70 ? std::string(b) : "";
}

}  // namespace

// Reads one head line, tolerating quotes that were not escaped inside the name. In `name="a"b";
// filename="x.txt"` the quote after a is followed by b, so it is passed over; the next is followed
// by a filename clause, so the name is a"b. The outputs are written only on success.
bool parseContentDisposition(std::string_view line, std::string* name, std::string* filename) {
  constexpr std::string_view kField = "Content-Disposition:";
  if (!startsWithIgnoringCase(line, kField)) return false;
  std::string_view rest = skipBlanks(line.substr(kField.size()));
  if (!startsWithIgnoringCase(rest, "form-data;")) return false;
  rest = skipBlanks(rest.substr(10));
  if (!startsWithIgnoringCase(rest, "name=\"")) return false;
  rest.remove_prefix(6);
  // The name ends at the first quote after which the line holds nothing but
  // an optional `; filename="..."` and blanks.
  for (size_t q = rest.find('"'); q != std::string_view::npos; q = rest.find('"', q + 1)) {
    std::string_view after = rest.substr(q + 1);
    if (onlyBlanks(after)) {
      *name = std::string(rest.substr(0, q));
      filename->clear();
      return true;
    }
    // front() is valid here because a remainder that is empty or blank has already returned above.
    if (after.front() != ';') continue;
    std::string_view file = skipBlanks(after.substr(1));
    if (!startsWithIgnoringCase(file, "filename=\"")) continue;
    file.remove_prefix(10);
    size_t end = file.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(file[end - 1]))) --end;
    // The filename runs to the last quote of the line, so quotes inside it are kept as they are.
    if (end == 0 || file[end - 1] != '"') continue;
    *name = std::string(rest.substr(0, q));
    *filename = std::string(file.substr(0, end - 1));
    return true;
  }
  return false;
}

UploadReader::UploadReader(std::string_view contentType, uint64_t cap, std::string field)
    : cap_(cap), field_(std::move(field)) {
  // Without a usable boundary the delimiter stays empty and the preamble state is not entered.
  std::string boundary = boundaryOf(contentType);
  if (boundary.empty()) return;
  delimiter_ = "\r\n--" + boundary;
  state_ = State::kPreamble;
  pending_ = "\r\n";  // so that a delimiter at the very start is found like any other
}

// The descriptor is closed and each path still in files_ is unlinked, so a temporary file left
// under its path does not outlive the reader.
UploadReader::~UploadReader() {
  closePart();
  removeFiles();
}

void UploadReader::feed(std::string_view data) {
  // Once the form is closed or has failed, further bytes are dropped, so pending_ cannot grow from
  // them.
  if (state_ == State::kFailed || state_ == State::kEpilogue) return;
  pending_.append(data);
  parse();
}

void UploadReader::parse() {
  for (;;) {
    switch (state_) {
      case State::kPreamble:
      case State::kPartBody: {
        size_t at = pending_.find(delimiter_);
        // With no delimiter in sight, the last delimiter-length-minus-one bytes may be the start
        // of one and are held back. With a 6-byte delimiter and 10 bytes pending, 10 - 6 + 1 = 5
        // bytes are released and 5 wait for the next piece.
        size_t safe = at != std::string::npos ? at
                      : pending_.size() >= delimiter_.size() ? pending_.size() - delimiter_.size() + 1
                                                             : 0;
        if (state_ == State::kPartBody) append(std::string_view(pending_).substr(0, safe));
        // After a delimiter: "--" closes the form, else blanks and a line end open a part.
        if (at == std::string::npos || pending_.size() < at + delimiter_.size() + 2) {
          pending_.erase(0, safe);
          return;
        }
        std::string_view after = std::string_view(pending_).substr(at + delimiter_.size());
        // The part ends here even if the rest of the delimiter line has yet to come. A later look
        // finds the delimiter at position 0 and appends nothing.
        closePart();
        if (after.starts_with("--")) {
          state_ = State::kEpilogue;
          pending_.clear();
          return;
        }
        size_t eol = after.find("\r\n");
        if (eol == std::string_view::npos) {
          // Bounds how much is buffered while waiting for the line end.
          if (after.size() > 256) state_ = State::kFailed;
          pending_.erase(0, at);  // the delimiter stays for the next look
          return;
        }
        if (!onlyBlanks(after.substr(0, eol))) {
          state_ = State::kFailed;
          return;
        }
        pending_.erase(0, at + delimiter_.size() + eol + 2);
        state_ = State::kPartHead;
        break;
      }
      case State::kPartHead: {
        // A part with no head lines begins directly with the blank line, so only one line end
        // precedes its body; otherwise the head stops at the first empty line. That is why 2 or
        // end + 4 bytes are removed below.
        size_t end = pending_.starts_with("\r\n") ? 0 : pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (pending_.size() > kMaxPartHead) state_ = State::kFailed;
          return;
        }
        if (end > kMaxPartHead || !startPart(std::string_view(pending_).substr(0, end))) {
          state_ = State::kFailed;
          return;
        }
        pending_.erase(0, end == 0 ? 2 : end + 4);
        state_ = State::kPartBody;
        break;
      }
      case State::kEpilogue:
      case State::kFailed:
        return;
    }
  }
}

// The part before was closed at its delimiter, so fd_ is -1 when the head is appended: its bytes
// are counted but not written.
bool UploadReader::startPart(std::string_view head) {
  // Heads count against the cap too: a form of many empty parts is no cheaper.
  append(head);
  std::string field, filename;
  while (!head.empty()) {
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    if (startsWithIgnoringCase(line, "Content-Disposition:")) parseContentDisposition(line, &field, &filename);
  }
  // Parts passed over here leave fd_ at -1, so their bodies are still parsed and counted but
  // stored nowhere. A first file that could not be created also occupies files_, so no later part
  // replaces it.
  if (over_ || filename.empty() || field != field_ || !files_.empty()) return true;
  UploadedFile file{field, filename, "", ""};
  std::string path = (std::filesystem::temp_directory_path() / "act-upload-XXXXXX").string();
  // mkostemp replaces the X's in place, so path holds the real name afterwards. O_CLOEXEC keeps
  // the descriptor out of programs the process executes meanwhile.
  fd_ = mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) {
    file.error = systemError("create temporary file", errno).message();
  } else {
    file.path = path;
  }
  files_.push_back(std::move(file));
  return true;
}

void UploadReader::append(std::string_view data) {
  total_ += data.size();
  // Exactly cap_ bytes still pass; one more discards the file already written. over_ stays set, so
  // no later part opens a file, while parsing goes on to find the form's end.
  if (!over_ && total_ > cap_) {
    over_ = true;
    closePart();
    removeFiles();
    files_.clear();
  }
  // write may take only part of the data, so the loop continues with the remainder.
  while (fd_ >= 0 && !data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      UploadedFile& file = files_.back();
      // The message is made first, while errno and the path are intact. Clearing the path
      // afterwards keeps removeFiles() from unlinking it again, and the entry stays to carry the
      // error.
      file.error = systemError("write", file.path, errno).message();
      closePart();
      unlink(file.path.c_str());
      file.path.clear();
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// True means only that the closing delimiter was seen: a form over the cap, or one whose file
// failed to write, can still return true.
bool UploadReader::finish() {
  closePart();
  if (state_ == State::kEpilogue) return true;
  removeFiles();
  files_.clear();
  return false;
}

// Resetting fd_ makes repeated calls harmless and stops append() from writing.
void UploadReader::closePart() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Leaves the list itself alone; callers that go on using the reader clear it, or the destructor
// would unlink the same names again.
void UploadReader::removeFiles() {
  for (const auto& f : files_) {
    if (!f.path.empty()) unlink(f.path.c_str());
  }
}

}  // namespace act
