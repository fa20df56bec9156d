/*
 * Reads whole files, and replaces files by writing a temporary file beside the target and renaming
 * it into place. writeFileAtomically() resolves links first, then drives a FileReplacement through
 * open, append and commit; if a step fails, the destructor removes the temporary file. The process
 * id in each temporary name lets removeLeftoverTempFiles() tell files of dead processes from those
 * still being written.
 */
#include "platform/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/system_error.h"

namespace act {
namespace {

constexpr std::string_view kTempMark = ".tmp-";

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process id of a temporary name "<name>.tmp-<pid>-<n>", or 0 when name
// is not of that form.
pid_t tempNameOwner(std::string_view name) {
  // The last mark counts, so a base name may itself contain ".tmp-". For example
  // "config.json.tmp-1234-0" leaves "1234-0", and the owner is 1234.
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kTempMark.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) || !allDigits(rest.substr(dash + 1)) ||
      dash > 9)
    return 0;
  // At most nine digits get here, so the value fits a 32-bit pid_t and stol cannot overflow.
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
}

// Signal 0 only tests for existence. EPERM means the process exists but belongs to another user,
// so its files must stay too.
bool processRuns(pid_t pid) { return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM; }

void removeLeftoversIn(const std::string& folder, std::vector<std::string>* removed) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const pid_t owner = tempNameOwner(e->d_name);
    // Zero marks a foreign name, which is left alone.
    if (owner <= 0 || processRuns(owner)) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name is kept.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0) removed->push_back(path);
  }
  closedir(dir);
}

}  // namespace

Status readWholeFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno, ReasonCase::lowerFirst);
  // Cleared only after a successful open: an open error leaves *out as it was, while a read error
  // leaves the part read so far.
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
      return systemError("read", path, err, ReasonCase::lowerFirst);
    }
  }
  close(fd);
  return Status::OK();
}

std::optional<std::chrono::system_clock::time_point> modifiedTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::from_time_t(st.st_mtime);
}

std::string modifiedTimeText(const std::string& path) {
  const auto at = modifiedTime(path);
  if (!at) return "";
  const std::time_t t = std::chrono::system_clock::to_time_t(*at);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

Status markChangedNow(const std::string& path) {
  // Null times set both the access and the modification time to now.
  if (utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) return systemError("touch", path, errno, ReasonCase::lowerFirst);
  return Status::OK();
}

std::string followLinks(const std::string& path) {
  std::string current = path;
  // The bound ends chains that loop. A missing file or a non-link ends the walk earlier, with
  // current naming it.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // One byte more than the reported length, so a completely filled buffer shows that the link
    // grew in between. Where no size is reported, 4096 bytes are used.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) break;
    target.resize(static_cast<size_t>(n));
    const std::string folder = folderOf(current);
    // A relative target counts from the link's own folder: "/etc/a.json" pointing to "b.json"
    // gives "/etc/b.json".
    current = target.front() == '/' || folder == "." ? target : folder + "/" + target;
  }
  return current;
}

Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  const std::string target = followLinks(path);
  struct stat st {};
  // Still a link here means the chain was not resolved. Going on would replace that link with a
  // regular file.
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return systemError("open", path, ELOOP, ReasonCase::lowerFirst);
  FileReplacement file(target);
  Status s = file.open(mode);
  if (s.ok()) s = file.append(text);
  if (s.ok()) s = file.commit();
  return s;
}

std::vector<std::string> removeLeftoverTempFiles(const std::vector<std::string>& files,
                                                 const std::vector<std::string>& extraFolders) {
  // A set, so a folder shared by several files is scanned once.
  std::set<std::string> folders(extraFolders.begin(), extraFolders.end());
  for (const auto& file : files) folders.insert(folderOf(followLinks(file)));
  std::vector<std::string> removed;
  for (const auto& folder : folders) removeLeftoversIn(folder, &removed);
  return removed;
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) close(fd_);
  // After a commit the temporary name no longer exists. Without one, whether by error or early
  // return, the file is removed here.
  if (!temp_.empty() && !committed_) unlink(temp_.c_str());
}

Status FileReplacement::open(mode_t mode) {
  struct stat st {};
  const bool exists = stat(path_.c_str(), &st) == 0;
  // A name of its own for every replacement: two saves of the same file at
  // once must not write into one temporary file (the later rename would find
  // it gone, or rename a mix of both).
  static std::atomic<unsigned long> serial{0};
  do {
    temp_ = path_ + std::string(kTempMark) + std::to_string(getpid()) + "-" + std::to_string(serial++);
    // O_EXCL refuses a name that already exists, perhaps left by an earlier process with the same
    // id; the loop then tries the next serial.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : mode);
  } while (fd_ < 0 && errno == EEXIST);
  if (fd_ < 0) {
    Status s = systemError("open", temp_, errno, ReasonCase::lowerFirst);
    // With the name cleared, the destructor does not unlink a file this object never created.
    temp_.clear();
    return s;
  }
  // The umask narrows the bits given to open(): 0664 under umask 022 would become 0644. This
  // restores the old file's bits.
  if (exists) fchmod(fd_, st.st_mode & 07777);
  return Status::OK();
}

Status FileReplacement::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as a full disk, since retrying it could loop forever.
    if (n <= 0) return systemError("write", temp_, n < 0 ? errno : ENOSPC, ReasonCase::lowerFirst);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::OK();
}

Status FileReplacement::finish(bool sync) {
  // Lets a caller finish() first and commit() later: the second call finds nothing open and
  // returns OK.
  if (fd_ < 0) return Status::OK();
  int err = !sync || fsync(fd_) == 0 ? 0 : errno;
  // The first error wins, so a failing close does not hide why the flush failed.
  if (close(fd_) != 0 && err == 0) err = errno;
  // Reset even when close() failed, because Linux has released the descriptor by then and a second
  // close could hit another thread's file.
  fd_ = -1;
  return err == 0 ? Status::OK() : systemError("write", temp_, err, ReasonCase::lowerFirst);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return systemError("open", folder, errno, ReasonCase::lowerFirst);
  int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err == 0 ? Status::OK() : systemError("sync", folder, err, ReasonCase::lowerFirst);
}

Status FileReplacement::commit(bool sync) {
  // The content must be flushed before the rename, or a power cut could leave the new name on an
  // incomplete file.
  Status s = finish(sync);
  if (!s.ok()) return s;
  if (rename(temp_.c_str(), path_.c_str()) != 0) return systemError("rename", path_, errno, ReasonCase::lowerFirst);
  committed_ = true;
  // The rename lives in the folder: until the folder is on the disk a power
  // cut may bring back the old file, or no file at all.
  return sync ? syncFolder(folderOf(path_)) : Status::OK();
}

}  // namespace act
