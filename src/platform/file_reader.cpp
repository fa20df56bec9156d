/*
 * Reads a small file with plain system calls into the caller's string, up to a size cap. Failures
 * drop any partial text and carry the path and reason.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace act {
namespace {

Status failed(const std::string& path, int err) { return systemStatus(err, path + ": " + std::strerror(err)); }

}  // namespace

Status SystemFileReader::read(const std::string& path, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(path, errno);
  // A sysfs value arrives in one read; a regular file may need more.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may change errno.
      const int err = errno;
      ::close(fd);
      text->clear();
      return failed(path, err);
    }
    // Short reads can carry the text past the cap by less than one buffer; the resize below trims
    // that.
    if (n == 0 || text->size() >= kMaxValueFileSize) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text->size() > kMaxValueFileSize) text->resize(kMaxValueFileSize);
  return Status::OK();
}

}  // namespace act
