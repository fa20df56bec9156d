#include "productdata/catalog_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/file_util.h"
#include "platform/system_error.h"
#include "platform/workdir_files.h"
#include "productdata/catalog.h"
#include "productdata/qc_table.h"
#include "productdata/station_records.h"

namespace act {
namespace {

// The name of a file of product/ within that folder.
constexpr std::string_view inProductFolder(std::string_view path) { return path.substr(sizeof kProductFolder); }

constexpr std::array<std::string_view, 1 + kQcTable.size()> kCatalogFileNames = [] {
  std::array<std::string_view, 1 + kQcTable.size()> names{inProductFolder(kCatalogFile)};
  for (size_t i = 0; i < kQcTable.size(); ++i) names[i + 1] = inProductFolder(kQcTable[i].configFile);
  return names;
}();

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Status unparsable(std::string_view name, const Status& why) {
  return Status::Corrupt("refused archive: " + std::string(name) + " does not parse: " + why.message());
}

// True when existing is a regular file with the same bytes as staged: writing
// it again would change nothing but cost a wait for the disk, and the catalog
// comes unchanged on most start-ups.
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

// Appends the bytes of the file at path to out, a piece at a time (an entry
// may unpack to hundreds of MiB).
Status appendFile(const std::string& path, FileReplacement* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno, ReasonCase::lowerFirst);
  char buffer[16384];
  Status s;
  while (s.ok()) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    s = n < 0 ? systemError("read", path, errno, ReasonCase::lowerFirst)
              : out->append(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
  return s;
}

}  // namespace

std::span<const std::string_view> catalogFileNames() { return kCatalogFileNames; }

Status checkStagedCatalog(const std::string& staging) {
  const std::string_view catalogName = kCatalogFileNames.front();
  const std::string catalogPath = staging + "/" + std::string(catalogName);
  if (!exists(catalogPath)) return Status::Corrupt("refused archive: it holds no " + std::string(catalogName));
  std::string text;
  if (Status s = readWholeFile(catalogPath, &text); !s.ok()) return s;
  Catalog catalog;
  if (Status s = parseCatalog(text, &catalog); !s.ok()) return unparsable(catalogName, s);

  StationStore scratch;  // the readers of start-up, on records of their own
  for (const QcTest& file : kQcTable) {
    const std::string_view name = inProductFolder(file.configFile);
    const std::string path = staging + "/" + std::string(name);
    if (!exists(path)) continue;
    if (Status s = scratch.readFile(file.station, path); !s.ok()) return unparsable(name, s);
  }
  return Status::OK();
}

Status installStagedCatalog(const std::string& staging, const std::string& product) {
  std::vector<std::unique_ptr<FileReplacement>> ready;
  std::set<std::string> folders;
  for (const auto name : kCatalogFileNames) {
    const std::string staged = staging + "/" + std::string(name);
    struct stat st {};
    if (lstat(staged.c_str(), &st) != 0) continue;  // not in the archive
    const std::string path = product + "/" + std::string(name);
    const std::string target = followLinks(path);
    if (isLink(target)) return systemError("open", path, ELOOP, ReasonCase::lowerFirst);  // links that loop
    if (holdsSameBytes(target, staged)) continue;
    auto file = std::make_unique<FileReplacement>(target);
    Status s = file->open(st.st_mode & 0777);
    if (s.ok()) s = appendFile(staged, file.get());
    if (s.ok()) s = file->finish();
    if (!s.ok()) return s;
    ready.push_back(std::move(file));
    folders.insert(folderOf(target));
  }
  // Each file is on the disk (finish); their folders are flushed once, below.
  for (auto& file : ready) {
    if (Status s = file->commit(false); !s.ok()) return s;
  }
  for (const auto& folder : folders) {
    if (Status s = syncFolder(folder); !s.ok()) return s;
  }
  return Status::OK();
}

}  // namespace act
