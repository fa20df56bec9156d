// FakeFiles: the FileReader of the unit tests. A read of PATH gives
// files[PATH]; a path not in the table cannot be read ("PATH: No such file or
// directory"). Every read is counted. Safe for use from the test and the code
// under test at once: the fields are guarded by mutex (set() and erase() take
// it).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/file_reader.h"

namespace act::testing {

class FakeFiles : public FileReader {
 public:
  Status read(const std::string& path, std::string* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    text->clear();
    auto it = files.find(path);
    if (it == files.end()) return Status::NotFound(path + ": No such file or directory");
    *text = it->second;
    return Status::OK();
  }

  void set(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    files[path] = text;
  }
  void erase(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    files.erase(path);
  }
  size_t readCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return reads;
  }

  std::mutex mutex;
  std::map<std::string, std::string> files;
  size_t reads = 0;
};

}  // namespace act::testing
