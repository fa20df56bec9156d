// FileReader: reads the small value files of the kernel (a thermal zone's
// temperature, a GPIO line's level), a seam for tests.
//
// A read is an open, a read and a close in the calling thread: no child
// process, no buffer kept. Stateless; safe for concurrent use.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads the file at path whole (at most kMaxValueFileSize bytes) into *text.
  // Returns OK, or an error "PATH: reason" with the C library's text for the
  // reason ("/sys/x: No such file or directory"); *text is then empty.
  virtual Status read(const std::string& path, std::string* text) = 0;
};

// Value files hold a number or a word; a longer file is cut here.
inline constexpr size_t kMaxValueFileSize = 64 * 1024;

class SystemFileReader : public FileReader {
 public:
  Status read(const std::string& path, std::string* text) override;
};

}  // namespace act
