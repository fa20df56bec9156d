#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace act {
namespace {

Status pathError(const char* op, const std::string& path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return Status::Error(std::string(op) + " " + path + ": " + msg);
}

}  // namespace

Status readWholeFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  out->clear();
  char buf[16384];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      close(fd);
      return pathError("read", path, err);
    }
  }
  close(fd);
  return Status::OK();
}

Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  // A name of its own for every call: two saves of the same file at once must
  // not write into one temporary file (the later rename would find it gone, or
  // rename a mix of both).
  static std::atomic<unsigned long> serial{0};
  std::string temp;
  int fd = -1;
  do {
    temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : mode);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) return pathError("open", temp, errno);
  if (exists) fchmod(fd, st.st_mode & 07777);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      close(fd);
      unlink(temp.c_str());
      return pathError("write", temp, err);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return pathError("write", temp, err);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return pathError("rename", path, err);
  }
  return Status::OK();
}

}  // namespace act
