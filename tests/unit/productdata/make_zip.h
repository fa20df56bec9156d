// Builds ZIP archives for the tests of the catalog archive.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace act::testing {

struct Entry {
  std::string name;
  std::string content;
  mode_t mode = 0640;  // Unix permission bits, 0 for none (DOS attributes)
};

// Builds a ZIP archive at path with the entries in order; a name ending in "/"
// is a folder entry.
inline void makeZip(const std::string& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(index, 0) << e.name;
    const mode_t type = e.name.back() == '/' ? S_IFDIR : S_IFREG;
    ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(type | e.mode) << 16),
              0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Temporary files left in folder (none may outlive an unpacking).
inline std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

}  // namespace act::testing
