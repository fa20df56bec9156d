/*
 * Cuts the port's byte stream into lines, collecting chunks in a buffer and keeping the surplus
 * for the next call.
 */
#include "board/line_reader.h"

#include "board/commands.h"

namespace act {

Status LineReader::readLine(std::string* line) {
  size_t searched = 0;
  for (;;) {
    size_t end = buffer_.find(druv6::kLineEnd, searched);
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return Status::OK();
    }
    // No line end so far, so the next search covers just the new bytes.
    searched = buffer_.size();
    char chunk[4096];
    size_t n = 0;
    Status s = port_->read(chunk, sizeof chunk, &n);
    if (!s.ok()) {
      *line = std::move(buffer_);
      buffer_.clear();
      return s;
    }
    buffer_.append(chunk, n);
  }
}

}  // namespace act
