/*
 * Follows a secret file on disk in a temporary working directory: a 64-character value is created
 * with mode 0600, reused by the next call, and replaced once the file's permissions or content are
 * unfit. The second test covers readPrivateFile, which refuses files open to other users and
 * returns the text of private ones.
 */
#include "platform/secret_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_workdir.h"

namespace act {
namespace {

mode_t modeOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(stat(path, &st), 0) << path;
  // The mask drops the file type but keeps the set-ID and sticky bits, so a stray one would also
  // fail the comparison with 0600.
  return st.st_mode & 07777;
}

TEST(SecretFile, MadeOnceKeptAcrossStartsAndUnreadableByOthers) {
  testing::TempWorkdir workdir;
  std::string first, second;
  ASSERT_TRUE(loadOrCreateSecret("secret", &first).ok());
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(modeOf("secret"), 0600);
  ASSERT_TRUE(loadOrCreateSecret("secret", &second).ok());
  EXPECT_EQ(first, second);

  // A file others may read is no secret any more: a new one replaces it.
  chmod("secret", 0644);
  ASSERT_TRUE(loadOrCreateSecret("secret", &second).ok());
  EXPECT_NE(first, second);
  EXPECT_EQ(modeOf("secret"), 0600);
  // So is a file that holds no such value.
  std::ofstream("secret") << "short\n";
  ASSERT_TRUE(loadOrCreateSecret("secret", &first).ok());
  EXPECT_EQ(first.size(), 64u);
}

TEST(SecretFile, PrivateFilesOnly) {
  testing::TempWorkdir workdir;
  std::ofstream("tokens") << "t1\n";
  std::string text;
  // Any access beyond the owner's is refused with the same words: 0640 opens the file to the group
  // only, and 0602 lets others write but not read.
  for (mode_t mode : {0644, 0640, 0602}) {
    chmod("tokens", mode);
    const Status s = readPrivateFile("tokens", &text);
    EXPECT_NE(s.message().find("can be read by other users"), std::string::npos) << mode << s.message();
  }
  chmod("tokens", 0600);
  ASSERT_TRUE(readPrivateFile("tokens", &text).ok());
  EXPECT_EQ(text, "t1\n");
  EXPECT_EQ(readPrivateFile("missing", &text).message(), "open missing: no such file or directory");
}

}  // namespace
}  // namespace act
