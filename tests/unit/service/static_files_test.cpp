#include "service/static_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "service/router.h"
#include "testing/fake_clock.h"
#include "testing/temp_workdir.h"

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
  void TearDown() override { setEnv(nullptr); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / "css" / name) << text; }
  Response get(const std::string& path) {
    Request request;
    request.path = path;
    Response response;
    folder_.serve(4, request, response);
    return response;
  }

  testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
  StaticFolder folder_{(dir_ / "css").string()};
  testing::FakeClock clock_;
  Env env_;
};

TEST_F(StaticFilesTest, EveryReplyHasTheFileAsItIsNow) {
  const auto lastModified = [](const Response& r) {
    for (const auto& [name, value] : r.headers)
      if (name == "Last-Modified") return value;
    return std::string();
  };
  write("site.css", "aaaa");
  EXPECT_EQ(get("/css/site.css").content(), "aaaa");
  EXPECT_EQ(get("/css/site.css").content(), "aaaa");
  EXPECT_EQ(get("/css/site.css").contentType, "text/css; charset=utf-8");
  const std::string firstModified = lastModified(get("/css/site.css"));

  // Rewritten in place with as many bytes; its modification time moved on.
  write("site.css", "bbbb");
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "css" / "site.css").c_str(), &st), 0);
  timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "css" / "site.css").c_str(), times, 0), 0);
  EXPECT_EQ(get("/css/site.css").content(), "bbbb");
  EXPECT_NE(lastModified(get("/css/site.css")), firstModified);

  // Replaced by another file.
  write("next.css", "cccc");
  fs::rename(dir_ / "css" / "next.css", dir_ / "css" / "site.css");
  EXPECT_EQ(get("/css/site.css").content(), "cccc");

  fs::remove(dir_ / "css" / "site.css");
  EXPECT_EQ(get("/css/site.css").status, 404);
}

// Every spelling of a way out of the folder, as sent: the target is decoded
// as the server does, then routed. Nothing outside the folder is ever served.
TEST_F(StaticFilesTest, NothingOutsideTheFolderInAnySpelling) {
  write("site.css", "a");
  std::ofstream(dir_ / "secret.txt") << "SECRET";
  fs::create_directory(dir_ / "css" / "sub");
  fs::create_directory_symlink(dir_, dir_ / "css" / "link-out");
  fs::create_symlink(dir_ / "secret.txt", dir_ / "css" / "escape.txt");
  StaticFolder css((dir_ / "css").string());
  Router router;
  router.serveFolder("/css/", css);
  const std::string targets[] = {
      // dot segments, plain
      "/css/../secret.txt", "/css/x/../site.css", "/css/..", "/css/site.css/..",
      "/css/../../../../../../etc/passwd", "/css/....//secret.txt", "/css/..;/secret.txt",
      // escaped, once or twice, in either case, and partly
      "/css/%2e%2e/secret.txt", "/css/..%2fsecret.txt", "/css/%2e%2e%2fsecret.txt", "/css/%2E%2E/secret.txt",
      "/css/.%2e/secret.txt", "/css/%2e./secret.txt", "/css/sub/%2e%2e/%2e%2e/secret.txt",
      "/css/%252e%252e/secret.txt", "/css/%252e%252e%252fsecret.txt", "/css/%u002e%u002e/secret.txt",
      // overlong UTF-8 for "." and "/"
      "/css/%c0%ae%c0%ae/secret.txt", "/css/%c0%ae%c0%ae%c0%afsecret.txt", "/css/%e0%80%ae%e0%80%ae/secret.txt",
      // backslashes
      "/css/..\\secret.txt", "/css/..%5csecret.txt", "/css/%5c..%5c..%5csecret.txt",
      // absolute paths
      "/css//etc/passwd", "/css/%2fetc%2fpasswd", "/css/%2F%2Fetc/passwd", "/css/" + (dir_ / "secret.txt").string(),
      // NUL
      "/css/..%00/secret.txt", "/css/site.css%00/../../secret.txt", "/css/%00",
      // links that lead out
      "/css/link-out/secret.txt", "/css/escape.txt",
  };
  for (const std::string& target : targets) {
    Request request;
    request.rawPath = target;
    request.path = decodeRequestPath(target);
    Response response;
    router.dispatch(request, response);
    EXPECT_TRUE(response.status == 400 || response.status == 404) << target << ": " << response.status;
    EXPECT_EQ(response.content().find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(response.content().find("root:"), std::string::npos) << target;
  }
  EXPECT_EQ(get("/css/./site.css").content(), "a");
}

}  // namespace
}  // namespace act
