// The catalog archive unpacked into a folder that already holds symbolic links
// leading out of it: whatever the archive holds, nothing may appear outside the
// folder, through the links or otherwise, and no file but the archive's own.
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "productdata/unzip.h"

namespace fs = std::filesystem;

namespace {

// Removes path whatever the permission bits an archive gave its folders.
void removeTree(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    chmod(path.c_str(), 0700);
    for (const auto& entry : fs::directory_iterator(path, ec)) removeTree(entry.path());
  }
  fs::remove(path, ec);
}

// The last segment of each entry name once "." and ".." are resolved: the
// names that files unpacked from the archive can have.
std::set<std::string> unpackedNames(const fs::path& archive) {
  std::set<std::string> names;
  int error = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    std::vector<std::string> segments;
    std::stringstream parts(name != nullptr ? name : "");
    for (std::string segment; std::getline(parts, segment, '/');) {
      if (segment == ".." && !segments.empty()) segments.pop_back();
      if (!segment.empty() && segment != "." && segment != "..") segments.push_back(segment);
    }
    if (!segments.empty()) names.insert(segments.back());
  }
  zip_discard(z);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = fs::path(act::fuzz::workdir()) / "unzip";
  const fs::path dest = root / "product";
  const fs::path outside = root / "outside";
  removeTree(root);
  fs::create_directories(dest);
  fs::create_directories(outside);
  fs::create_directory_symlink("../outside", dest / "link");
  fs::create_symlink("../outside/file", dest / "filelink");
  std::ofstream(root / "archive.zip", std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  // Small limits, so that inputs reach them (and their refusal) often.
  act::unzip((root / "archive.zip").string(), dest.string(), {1 << 20, 4 << 20, 1000});

  FUZZ_CHECK(act::fuzz::entryNames(root) == std::set<std::string>({"archive.zip", "outside", "product"}));
  // Staged files never outlive the unpacking, whether it was refused or not.
  const std::set<std::string> names = unpackedNames(root / "archive.zip");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) FUZZ_CHECK(names.count(it->path().filename().string()) == 1);
  }
  FUZZ_CHECK(fs::is_empty(outside));
  FUZZ_CHECK(act::fuzz::entryNames(act::fuzz::workdir()) == std::set<std::string>({"unzip"}));
  return 0;
}
