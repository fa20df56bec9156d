#include "productdata/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file_util.h"
#include "platform/system_error.h"

namespace act {
namespace {

Status zipCodeError(const std::string& what, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Status s = Status::Error(what + ": " + zip_error_strerror(&error));
  zip_error_fini(&error);
  return s;
}

Status refusedEntry(const std::string& name, const std::string& why) {
  return Status::Error("refused archive entry \"" + name + "\": " + why);
}

Status refusedArchive(const std::string& src, const std::string& why) {
  return Status::Error("refused archive " + src + ": " + why);
}

// The entry name's segments with "." and ".." resolved; false when the name is
// absolute, climbs above its root or names the root itself.
bool cleanSegments(const std::string& name, std::vector<std::string>* segments) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string segment = name.substr(start, end - start);
    if (segment == "..") {
      if (segments->empty()) return false;
      segments->pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments->push_back(std::move(segment));
    }
    start = end + 1;
  }
  return !segments->empty();
}

// Permission bits of an entry: the Unix bits when a Unix-like system made the
// archive, otherwise the DOS read-only flag applied to 0777 / 0666.
mode_t entryMode(zip_t* archive, zip_uint64_t index, bool folder) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return folder ? 0777 : 0666;
  if (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) return (attributes >> 16) & 0777;
  mode_t mode = folder ? 0777 : 0666;
  return (attributes & 0x01) != 0 ? (mode & ~0222) : mode;
}

// Creates the first count segments below root as folders with mode, refusing
// to pass through a symbolic link (it could lead out of root).
Status makeFolders(const std::string& root, const std::vector<std::string>& segments, size_t count, mode_t mode,
                   const std::string& entryName) {
  std::string path = root;
  for (size_t i = 0; i < count; ++i) {
    path += "/" + segments[i];
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return refusedEntry(entryName, path + " is a symbolic link");
      if (!S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return systemError("lstat", path, errno);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", path, errno);
  }
  return Status::OK();
}

void makeRootFolder(const std::string& root) {
  for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1)) {
    mkdir(root.substr(0, slash).c_str(), 0755);
  }
  mkdir(root.c_str(), 0755);
}

// True when existing is a regular file (not a link) with the same bytes as
// staged: writing it again would change nothing but cost a wait for the disk,
// and the catalog comes unchanged on most start-ups.
bool holdsSameBytes(const std::string& existing, const std::string& staged) {
  struct stat a {}, b {};
  if (lstat(existing.c_str(), &a) != 0 || !S_ISREG(a.st_mode) || stat(staged.c_str(), &b) != 0 ||
      a.st_size != b.st_size)
    return false;
  const int fa = open(existing.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  char x[16384], y[16384];
  while (same) {
    const ssize_t n = read(fa, x, sizeof x);
    if (n <= 0) {
      same = n == 0;
      break;
    }
    ssize_t got = 0;
    while (got < n) {
      const ssize_t m = read(fb, y + got, static_cast<size_t>(n - got));
      if (m <= 0) break;
      got += m;
    }
    same = got == n && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// One unpacking: entries are staged in temporary files and put in place only
// when every entry has unpacked within the limits.
class Unpacking {
 public:
  Unpacking(zip_t* archive, std::string src, std::string root, const UnzipLimits& limits)
      : archive_(archive), src_(std::move(src)), root_(std::move(root)), limits_(limits) {}

  // Refuses an archive whose directory already declares more than the limits.
  Status checkDirectory() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) return Status::Error("read " + src_ + ": " + zip_strerror(archive_));
    if (static_cast<uint64_t>(count) > limits_.entries) {
      return refusedArchive(src_, std::to_string(count) + " entries, more than " + std::to_string(limits_.entries));
    }
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
          (st.valid & ZIP_STAT_SIZE) == 0)
        continue;
      if (st.size > limits_.entryBytes) return tooLarge(st.name != nullptr ? st.name : "");
      total += st.size;
      if (total > limits_.totalBytes) return tooLargeInAll();
    }
    return Status::OK();
  }

  Status unpackAll() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      Status s = unpackEntry(static_cast<zip_uint64_t>(i));
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

  // Puts the staged files in place, in the archive's order.
  Status commit() {
    for (auto& file : staged_) {
      Status s = file->commit();
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

 private:
  Status tooLarge(const std::string& name) const {
    return refusedEntry(name, "it unpacks to more than " + std::to_string(limits_.entryBytes) + " bytes");
  }
  Status tooLargeInAll() const {
    return refusedArchive(src_, "it unpacks to more than " + std::to_string(limits_.totalBytes) + " bytes in all");
  }

  Status unpackEntry(zip_uint64_t index) {
    const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return Status::Error(std::string("read archive entry: ") + zip_strerror(archive_));
    const std::string name = rawName;
    std::vector<std::string> segments;
    if (!cleanSegments(name, &segments)) return refusedEntry(name, "it lies outside " + root_);
    const bool folder = name.back() == '/';
    const mode_t mode = entryMode(archive_, index, folder);
    if (folder) return makeFolders(root_, segments, segments.size(), mode, name);

    Status s = makeFolders(root_, segments, segments.size() - 1, 0755, name);
    if (!s.ok()) return s;
    std::string target = root_;
    for (const auto& segment : segments) target += "/" + segment;
    zip_file_t* entry = zip_fopen_index(archive_, index, 0);
    if (entry == nullptr) return Status::Error("open " + name + ": " + zip_strerror(archive_));
    auto file = std::make_unique<FileReplacement>(target);
    s = file->open(mode);
    if (s.ok()) s = copyEntry(entry, name, file.get());
    const int closed = zip_fclose(entry);
    if (s.ok() && closed != 0) s = zipCodeError("close " + name, closed);
    if (!s.ok() || holdsSameBytes(target, file->tempPath())) return s;  // an unchanged file is dropped
    s = file->finish();
    if (s.ok()) staged_.push_back(std::move(file));
    return s;
  }

  // Streams the entry's bytes into out, holding the limits.
  Status copyEntry(zip_file_t* entry, const std::string& name, FileReplacement* out) {
    char buffer[16384];
    uint64_t entryBytes = 0;
    while (true) {
      const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
      if (n < 0) return Status::Error("read " + name + ": " + zip_file_strerror(entry));
      if (n == 0) return Status::OK();
      entryBytes += static_cast<uint64_t>(n);
      unpacked_ += static_cast<uint64_t>(n);
      if (entryBytes > limits_.entryBytes) return tooLarge(name);
      if (unpacked_ > limits_.totalBytes) return tooLargeInAll();
      Status s = out->append(std::string_view(buffer, static_cast<size_t>(n)));
      if (!s.ok()) return s;
    }
  }

  zip_t* archive_;
  const std::string src_;
  const std::string root_;
  const UnzipLimits limits_;
  uint64_t unpacked_ = 0;
  std::vector<std::unique_ptr<FileReplacement>> staged_;  // dropped unless committed
};

}  // namespace

Status unzip(const std::string& src, const std::string& dest, const UnzipLimits& limits) {
  struct stat st {};
  if (stat(src.c_str(), &st) != 0) return systemError("open", src, errno);
  // libzip would open an empty file as an empty archive; an empty reply is no archive.
  if (st.st_size == 0) return Status::Error("open " + src + ": Not a zip archive");
  int code = 0;
  zip_t* archive = zip_open(src.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return zipCodeError("open " + src, code);

  std::string root = dest;
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  Unpacking unpacking(archive, src, root, limits);
  Status s = unpacking.checkDirectory();
  if (s.ok()) {
    makeRootFolder(root);
    s = unpacking.unpackAll();
  }
  if (zip_close(archive) != 0) {
    if (s.ok()) s = Status::Error("close " + src + ": " + zip_strerror(archive));
    zip_discard(archive);
  }
  if (s.ok()) s = unpacking.commit();
  return s;
}

}  // namespace act
