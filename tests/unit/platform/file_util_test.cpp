/*
 * Checks on a real file system that files are replaced whole through a temporary file beside the
 * target. The tests cover writing through symbolic links, clearing temporary files whose writer
 * has ended, and dropping a replacement that was not committed. Paths are relative, so they rely
 * on the fixture's temporary working folder.
 */
#include "platform/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testing/temp_workdir.h"

namespace act {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

class FileUtilTest : public ::testing::Test {
 protected:
  testing::TempWorkdir workdir_;
};

TEST_F(FileUtilTest, ALinkStaysALinkAndItsTargetGetsTheText) {
  fs::create_directories("etc/sub");
  writeText("etc/sub/settings.json", "old");
  chmod("etc/sub/settings.json", 0640);
  // A relative link resolves from its own folder, so this one leads to etc/sub/settings.json.
  fs::create_symlink("sub/settings.json", "etc/hop");  // a chain of relative links
  fs::create_symlink("etc/hop", "settings.json");
  ASSERT_TRUE(writeFileAtomically("settings.json", "new").ok());
  EXPECT_TRUE(fs::is_symlink("settings.json"));
  EXPECT_EQ(fs::read_symlink("settings.json"), "etc/hop");
  EXPECT_TRUE(fs::is_symlink("etc/hop"));
  EXPECT_EQ(readText("etc/sub/settings.json"), "new");
  // The 0640 of the old file must carry over to the text that replaces it.
  EXPECT_EQ(fs::status("etc/sub/settings.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link whose target is still missing: the target is made.
  fs::create_symlink(fs::absolute("etc/made.json"), "dangling.json");
  ASSERT_TRUE(writeFileAtomically("dangling.json", "made").ok());
  EXPECT_TRUE(fs::is_symlink("dangling.json"));
  EXPECT_EQ(readText("etc/made.json"), "made");

  // Links that loop are not followed for ever.
  fs::create_symlink("loop-b", "loop-a");
  fs::create_symlink("loop-a", "loop-b");
  EXPECT_FALSE(writeFileAtomically("loop-a", "x").ok());
}

// Gives the pid of a process that no longer exists. The waitpid matters: until it is reaped, a
// zombie still holds its pid. The child leaves by _exit so that it runs none of the test program's
// exit handlers.
pid_t endedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(FileUtilTest, LeftoversOfEndedProcessesAreRemovedInTheWrittenFoldersOnly) {
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(getpid());
  fs::create_directories("product");
  fs::create_directories("etc");
  fs::create_directories("other");
  fs::create_symlink("etc/pipeline-config.json", "pipeline-config.json");
  const std::vector<std::string> removed = {"productinfo.json.tmp-" + dead + "-0", "product/a.json.tmp-" + dead + "-12",
                                            "etc/pipeline-config.json.tmp-" + dead + "-3"};
  // Each name misses one condition: a living writer, no pid, no number after the pid, a pid that
  // is not a number, nothing before the suffix, or a folder that was not asked for.
  const std::vector<std::string> kept = {"productinfo.json.tmp-" + alive + "-0",  // a save under way
                                         "notes.tmp", "x.tmp-" + dead, "x.tmp-" + dead + "-", "x.tmp-1a-2",
                                         ".tmp-" + dead + "-1", "other/y.tmp-" + dead + "-1"};
  for (const auto& path : removed) writeText(path, "partial");
  for (const auto& path : kept) writeText(path, "keep");
  fs::create_directory("product/d.tmp-" + dead + "-1");  // not a file
  fs::create_symlink("../other", "product/l.tmp-" + dead + "-1");

  // The first list names files whose folders are searched, with links followed, which is how etc
  // is reached; the second names folders. The result is sorted because its order is not part of
  // the check.
  std::vector<std::string> gone = removeLeftoverTempFiles({"pipeline-config.json", "productinfo.json"}, {"product"});
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> expected = {"./productinfo.json.tmp-" + dead + "-0",
                                       "etc/pipeline-config.json.tmp-" + dead + "-3",
                                       "product/a.json.tmp-" + dead + "-12"};
  EXPECT_EQ(gone, expected);
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory("product/d.tmp-" + dead + "-1"));
  EXPECT_TRUE(fs::is_symlink("product/l.tmp-" + dead + "-1"));
}

TEST_F(FileUtilTest, UncommittedReplacementLeavesNothing) {
  writeText("f", "old");
  {
    FileReplacement r("f");
    ASSERT_TRUE(r.open(0644).ok());
    ASSERT_TRUE(r.append("new").ok());
    EXPECT_TRUE(fs::exists(r.tempPath()));
  }
  // The block has ended, so the destructor has run without a commit: the old text stands and f is
  // the only entry left.
  EXPECT_EQ(readText("f"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace act
