#include "productdata/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/file_util.h"
#include "platform/system_error.h"

namespace act {
namespace {

Status zipCodeError(const std::string& what, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Status s = Status::Corrupt(what + ": " + zip_error_strerror(&error));
  zip_error_fini(&error);
  return s;
}

Status refusedEntry(const std::string& name, const std::string& why) {
  return Status::InvalidInput("refused archive entry \"" + name + "\": " + why);
}

Status refusedArchive(const std::string& src, const std::string& why) {
  return Status::InvalidInput("refused archive " + src + ": " + why);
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

// One unpacking: entries are staged in temporary files and put in place only
// when every entry has unpacked within the limits.
class Unpacking {
 public:
  Unpacking(zip_t* archive, std::string src, std::string root, const UnzipLimits& limits,
            std::span<const std::string_view> fileNames)
      : archive_(archive), src_(std::move(src)), root_(std::move(root)), limits_(limits), fileNames_(fileNames) {}

  // Refuses an archive whose directory already declares more than the limits,
  // or an entry of a name it may not hold.
  Status checkDirectory() {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) return Status::IoError("read " + src_ + ": " + zip_strerror(archive_));
    if (static_cast<uint64_t>(count) > limits_.entries) {
      return refusedArchive(src_, std::to_string(count) + " entries, more than " + std::to_string(limits_.entries));
    }
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
      if (Status s = checkName(st.name != nullptr ? st.name : ""); !s.ok()) return s;
      if ((st.valid & ZIP_STAT_SIZE) == 0) continue;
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

  // Puts the staged files in place, in the archive's order. Nothing is
  // flushed: they are only a stand-in until they are checked and installed.
  Status commit() {
    for (auto& file : staged_) {
      Status s = file->commit(false);
      if (!s.ok()) return s;
    }
    return Status::OK();
  }

 private:
  // Refuses a name outside root, and with fileNames given, any entry but a
  // file of one of them.
  Status checkName(const std::string& name) const {
    std::vector<std::string> segments;
    if (!cleanSegments(name, &segments)) return refusedEntry(name, "it lies outside " + root_);
    if (fileNames_.empty()) return Status::OK();
    std::string clean;
    for (const auto& segment : segments) clean += (clean.empty() ? "" : "/") + segment;
    if (name.back() != '/' && std::find(fileNames_.begin(), fileNames_.end(), clean) != fileNames_.end())
      return Status::OK();
    std::string allowed;
    for (const auto& file : fileNames_) allowed += (allowed.empty() ? "" : ", ") + std::string(file);
    return refusedEntry(name, "the archive may hold only " + allowed);
  }

  Status tooLarge(const std::string& name) const {
    return refusedEntry(name, "it unpacks to more than " + std::to_string(limits_.entryBytes) + " bytes");
  }
  Status tooLargeInAll() const {
    return refusedArchive(src_, "it unpacks to more than " + std::to_string(limits_.totalBytes) + " bytes in all");
  }

  Status unpackEntry(zip_uint64_t index) {
    const char* rawName = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return Status::Corrupt(std::string("read archive entry: ") + zip_strerror(archive_));
    const std::string name = rawName;
    if (Status s = checkName(name); !s.ok()) return s;  // also for an entry the directory check passed over
    std::vector<std::string> segments;
    cleanSegments(name, &segments);
    const bool folder = name.back() == '/';
    const mode_t mode = entryMode(archive_, index, folder);
    if (folder) return makeFolders(root_, segments, segments.size(), mode, name);

    Status s = makeFolders(root_, segments, segments.size() - 1, 0755, name);
    if (!s.ok()) return s;
    std::string target = root_;
    for (const auto& segment : segments) target += "/" + segment;
    zip_file_t* entry = zip_fopen_index(archive_, index, 0);
    if (entry == nullptr) return Status::Corrupt("open " + name + ": " + zip_strerror(archive_));
    auto file = std::make_unique<FileReplacement>(target);
    s = file->open(mode);
    if (s.ok()) s = copyEntry(entry, name, file.get());
    const int closed = zip_fclose(entry);
    if (s.ok() && closed != 0) s = zipCodeError("close " + name, closed);
    if (!s.ok()) return s;
    s = file->finish(false);  // what is unpacked is checked and installed elsewhere, which waits for the disk
    if (s.ok()) staged_.push_back(std::move(file));
    return s;
  }

  // Streams the entry's bytes into out, holding the limits.
  Status copyEntry(zip_file_t* entry, const std::string& name, FileReplacement* out) {
    char buffer[16384];
    uint64_t entryBytes = 0;
    while (true) {
      const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
      if (n < 0) return Status::IoError("read " + name + ": " + zip_file_strerror(entry));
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
  const std::span<const std::string_view> fileNames_;
  uint64_t unpacked_ = 0;
  std::vector<std::unique_ptr<FileReplacement>> staged_;  // dropped unless committed
};

}  // namespace

Status unzip(const std::string& src, const std::string& dest, const UnzipLimits& limits,
             std::span<const std::string_view> fileNames) {
  struct stat st {};
  if (stat(src.c_str(), &st) != 0) return systemError("open", src, errno);
  // libzip would open an empty file as an empty archive; an empty reply is no archive.
  if (st.st_size == 0) return Status::Corrupt("open " + src + ": Not a zip archive");
  int code = 0;
  zip_t* archive = zip_open(src.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return zipCodeError("open " + src, code);

  std::string root = dest;
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  Unpacking unpacking(archive, src, root, limits, fileNames);
  Status s = unpacking.checkDirectory();
  if (s.ok()) {
    makeRootFolder(root);
    s = unpacking.unpackAll();
  }
  if (zip_close(archive) != 0) {
    if (s.ok()) s = Status::IoError("close " + src + ": " + zip_strerror(archive));
    zip_discard(archive);
  }
  if (s.ok()) s = unpacking.commit();
  return s;
}

}  // namespace act
