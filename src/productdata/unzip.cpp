#include "productdata/unzip.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_util.h"
#include "productdata/system_error.h"

namespace act {
namespace {

Status zipCodeError(const std::string& what, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Status s = Status::Error(what + ": " + zip_error_strerror(&error));
  zip_error_fini(&error);
  return s;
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
      if (S_ISLNK(st.st_mode)) {
        return Status::Error("refused archive entry \"" + entryName + "\": " + path + " is a symbolic link");
      }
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

Status readEntry(zip_file_t* file, const std::string& name, std::string* content) {
  char buffer[16384];
  while (true) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) return Status::Error("read " + name + ": " + zip_file_strerror(file));
    if (n == 0) return Status::OK();
    content->append(buffer, static_cast<size_t>(n));
  }
}

// True when path is a regular file (not a link) that already holds content:
// writing it again would change nothing but cost a wait for the disk, and the
// catalog comes unchanged on most start-ups.
bool holdsAlready(const std::string& path, const std::string& content) {
  struct stat st {};
  std::string existing;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == content.size() &&
         readWholeFile(path, &existing).ok() && existing == content;
}

Status unpackEntry(zip_t* archive, zip_uint64_t index, const std::string& root) {
  const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (rawName == nullptr) return Status::Error(std::string("read archive entry: ") + zip_strerror(archive));
  const std::string name = rawName;
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return Status::Error("open " + name + ": " + zip_strerror(archive));

  std::vector<std::string> segments;
  const bool folder = !name.empty() && name.back() == '/';
  const mode_t mode = entryMode(archive, index, folder);
  Status s;
  if (!cleanSegments(name, &segments)) {
    s = Status::Error("refused archive entry \"" + name + "\": it lies outside " + root);
  } else if (folder) {
    s = makeFolders(root, segments, segments.size(), mode, name);
  } else {
    std::string content;
    s = makeFolders(root, segments, segments.size() - 1, 0755, name);
    if (s.ok()) s = readEntry(file, name, &content);
    if (s.ok()) {
      std::string target = root;
      for (const auto& segment : segments) target += "/" + segment;
      if (!holdsAlready(target, content)) s = writeFileAtomically(target, content, mode);
    }
  }
  int closed = zip_fclose(file);
  if (s.ok() && closed != 0) s = zipCodeError("close " + name, closed);
  return s;
}

}  // namespace

Status unzip(const std::string& src, const std::string& dest) {
  struct stat st {};
  if (stat(src.c_str(), &st) != 0) return systemError("open", src, errno);
  // libzip would open an empty file as an empty archive; an empty reply is no archive.
  if (st.st_size == 0) return Status::Error("open " + src + ": Not a zip archive");
  int code = 0;
  zip_t* archive = zip_open(src.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return zipCodeError("open " + src, code);

  std::string root = dest;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  makeRootFolder(root);

  Status s;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && s.ok(); ++i) s = unpackEntry(archive, static_cast<zip_uint64_t>(i), root);
  if (zip_close(archive) != 0) {
    if (s.ok()) s = Status::Error("close " + src + ": " + zip_strerror(archive));
    zip_discard(archive);
  }
  return s;
}

}  // namespace act
