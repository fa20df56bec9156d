// TempDir: a fresh temporary folder, removed with all it holds at the end.
// TempWorkdir: runs a test inside one as the working directory, and puts
// everything back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace act::testing {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/act-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(dir_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

class TempWorkdir {
 public:
  TempWorkdir() : saved_(std::filesystem::current_path()), dir_(tmp_.path()) {
    std::filesystem::current_path(dir_);
  }
  ~TempWorkdir() { std::filesystem::current_path(saved_); }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path saved_;
  TempDir tmp_;
  std::filesystem::path dir_;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace act::testing
