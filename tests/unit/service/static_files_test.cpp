#include "service/static_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "testing/fake_clock.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "css");
    // Files count as settled (and are kept) once their times lie seconds behind the clock.
    clock_.advance(24h * 365 * 20);
    env_.clock = &clock_;
    setEnv(&env_);
  }
  void TearDown() override {
    setEnv(nullptr);
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "css" / name) << text; }
  Response get(const std::string& path) {
    Request request;
    request.path = path;
    Response response;
    folder_.serve(4, request, response);
    return response;
  }

  fs::path dir_ = fs::temp_directory_path() / ("static-files-test-" + std::to_string(::getpid()));
  StaticFolder folder_{(dir_ / "css").string()};
  testing::FakeClock clock_;
  Env env_;
};

TEST_F(StaticFilesTest, EveryReplyHasTheFileAsItIsNow) {
  write("site.css", "aaaa");
  EXPECT_EQ(get("/css/site.css").body, "aaaa");
  EXPECT_EQ(get("/css/site.css").body, "aaaa");
  EXPECT_EQ(get("/css/site.css").contentType, "text/css; charset=utf-8");

  // Rewritten in place with as many bytes; its modification time moved on.
  write("site.css", "bbbb");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "css" / "site.css").c_str(), &st), 0);
  timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "css" / "site.css").c_str(), times, 0), 0);
  EXPECT_EQ(get("/css/site.css").body, "bbbb");

  // Replaced by another file.
  write("next.css", "cccc");
  fs::rename(dir_ / "css" / "next.css", dir_ / "css" / "site.css");
  EXPECT_EQ(get("/css/site.css").body, "cccc");

  fs::remove(dir_ / "css" / "site.css");
  EXPECT_EQ(get("/css/site.css").status, 404);
}

TEST_F(StaticFilesTest, NothingAboveTheFolder) {
  write("site.css", "a");
  std::ofstream(dir_ / "secret.txt") << "s";
  for (const std::string path : {"/css/../secret.txt", "/css/x/../site.css", "/css/..", "/css/site.css/.."})
    EXPECT_EQ(get(path).status, 404) << path;
  EXPECT_EQ(get("/css/./site.css").body, "a");
}

}  // namespace
}  // namespace act
