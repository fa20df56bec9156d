// The catalog archive unpacked into a folder that already holds symbolic links
// leading out of it: whatever the archive holds, nothing may appear outside the
// folder, through the links or otherwise.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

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
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
    FUZZ_CHECK(it->path().filename().string().find(".tmp-") == std::string::npos);
  }
  FUZZ_CHECK(fs::is_empty(outside));
  FUZZ_CHECK(act::fuzz::entryNames(act::fuzz::workdir()) == std::set<std::string>({"unzip"}));
  return 0;
}
