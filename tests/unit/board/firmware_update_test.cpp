/*
 * Checks the two gates a firmware file passes, first its name and then its content, and the
 * copying of files. A table drives both gates: each content goes into the same file in a temporary
 * folder while the firmware name is passed separately, so the version looked for comes from that
 * name and not from the file on disk.
 */
#include "board/firmware_update.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/temp_workdir.h"

namespace act {
namespace {

using testing::writeText;

TEST(FirmwareChecks, NameAndContent) {
  struct Case {
    std::string name;
    bool nameOk;
    std::string content;  // checked only when the name passes
    bool contentOk;
  };
  // In the xbin rows the x belongs to the text searched for: content with 1.2.3xbin passes and
  // 1.2.3.bin fails, though both contain 1.2.3.
  const Case cases[] = {
      {"DRUV6_V1.2.3.bin", true, "..DRUV6..1.2.3..", true},
      {"DRUV6_V1.2.3.bin", true, "..DRUV6..1.2.4..", false},  // version missing
      {"DRUV6_V1.2.3.bin", true, "..druv6..1.2.3..", false},  // marker missing
      {"DRUV6_V1.2.3xbin", true, "DRUV6 1.2.3xbin", true},    // any character before "bin"
      {"DRUV6_V1.2.3xbin", true, "DRUV6 1.2.3.bin", false},
      {"DRUV6_V.bin", true, "DRUV6", true},  // empty version always found
      {"druv6_V1.bin", false, "", false},
      {"DRUV6_V1.2.3.bin.sh", false, "", false},
      {"DRUV6_V1a.bin", false, "", false},
  };
  testing::TempWorkdir dir;
  for (const Case& c : cases) {
    const Status name = CheckDruv6FileName(c.name);
    EXPECT_EQ(name.ok(), c.nameOk) << c.name;
    EXPECT_EQ(name.message(), c.nameOk ? "" : c.name + " doesn't have a valid firmware file name");
    if (!c.nameOk) continue;
    writeText("fw", c.content);
    const Status content = CheckDruv6File("fw", c.name);
    EXPECT_EQ(content.ok(), c.contentOk) << c.name << " / " << c.content;
    EXPECT_EQ(content.message(), c.contentOk ? "" : "Is not a valid firmware file");
  }
  // A file that can't be read gives the same message as one with wrong content, so callers can't
  // tell the two apart by it.
  const Status missing = CheckDruv6File("missing", "DRUV6_V1.bin");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Is not a valid firmware file");
}

TEST(FirmwareChecks, CopyFile) {
  testing::TempWorkdir dir;
  writeText("src", "abc");
  int64_t copied = -1;
  ASSERT_TRUE(copyFile("src", "dst", &copied).ok());
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(testing::readText("dst"), "abc");

  mkdir("folder", 0700);
  // dst still holds abc from the first copy, so truncating it before the source is checked would
  // show in the last expectation.
  Status s = copyFile("folder", "dst", &copied);
  EXPECT_EQ(s.message(), "folder is not a regular file");
  EXPECT_FALSE(copyFile("missing", "dst", &copied).ok());
  EXPECT_EQ(testing::readText("dst"), "abc");  // untouched by the failures
}

}  // namespace
}  // namespace act
