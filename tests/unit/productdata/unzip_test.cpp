/*
 * Checks that unpacking is all or nothing: a good archive lands with its contents and modes, while
 * a refused one leaves the earlier files as they were and no temporary files behind. Each test
 * builds a.zip in the working folder, calls unzip() with relative paths and reads the result back
 * from disk. Because the ZIP library records true sizes, the test of a lying archive patches the
 * finished file through declareSize().
 */
#include "productdata/unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "fixture.h"
#include "make_zip.h"

namespace act {
namespace {

using testing::Entry;
using testing::leftovers;
using testing::makeZip;
using testing::readText;
using testing::ProductDataTest;
using testing::writeText;

// Uses lstat, so a symbolic link would report its own mode, not its target's. The mask 07777 drops
// the file type and keeps the permission, setuid, setgid and sticky bits. If the path is missing,
// the check fails and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so each test sets 022 and puts the old one back. The
// folder modes expected below depend on it: under 077, a folder made with 0755 would end up as
// 0700.
class UnzipTest : public ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    oldUmask_ = umask(022);
  }
  void TearDown() override {
    umask(oldUmask_);
    ProductDataTest::TearDown();
  }
  mode_t oldUmask_ = 0;
};

TEST_F(UnzipTest, UnpacksFilesAndFoldersWithTheirModes) {
  writeText("product/productcatalog.json", "old");
  chmod("product/productcatalog.json", 0600);
  // The existing catalog has 0600 and its entry 0644, to show which one wins. The last name
  // resolves to docs/readme, since "." drops out and "x/.." cancels, so it stays inside the folder
  // and is accepted.
  makeZip("a.zip", {{"productcatalog.json", "{\"products\":[]}", 0644},
                    {"docs/", "", 0750},
                    {"nested/deeper/file.txt", "inner", 0640},
                    {"docs/./x/../readme", "r", 0604}});
  ASSERT_TRUE(unzip("a.zip", "./product/").ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "{\"products\":[]}");
  EXPECT_EQ(modeOf("product/productcatalog.json"), 0600u);  // an existing file keeps its bits
  EXPECT_EQ(modeOf("product/docs"), 0750u);
  EXPECT_EQ(modeOf("product/nested"), 0755u);  // no folder entry: made with 0755
  EXPECT_EQ(modeOf("product/nested/deeper"), 0755u);
  EXPECT_EQ(readText("product/nested/deeper/file.txt"), "inner");
  EXPECT_EQ(modeOf("product/nested/deeper/file.txt"), 0640u);
  EXPECT_EQ(readText("product/docs/readme"), "r");
}

TEST_F(UnzipTest, CreatesMissingDestination) {
  makeZip("a.zip", {{"f", "1"}});
  ASSERT_TRUE(unzip("a.zip", "out/sub/").ok());
  EXPECT_EQ(readText("out/sub/f"), "1");
}

TEST_F(UnzipTest, RefusesEntriesOutsideTheFolder) {
  std::filesystem::create_directory("elsewhere");
  // A link's relative target is resolved from the link's own folder, so from product/ the path
  // ../elsewhere reaches the folder made above.
  std::filesystem::create_directory_symlink("../elsewhere", "product/link");
  writeText("product/first.txt", "before");
  const std::string absolute = (dir_ / "elsewhere" / "abs.txt").string();
  // The names climb out directly, climb out after a harmless first step, are absolute, or pass
  // through the link as a file and as a folder. "./" names the destination itself.
  const std::vector<std::string> hostile = {"../escaped.txt", "a/../../escaped.txt", absolute, "link/x.txt",
                                            "link/sub/", "./"};
  for (const auto& name : hostile) {
    // The bad entry sits between two good ones: unpacking entry by entry would already have
    // replaced first.txt before reaching it.
    makeZip("a.zip", {{"first.txt", "new"}, {name, "evil"}, {"after.txt", "never"}});
    Status s = unzip("a.zip", "./product/");
    EXPECT_FALSE(s.ok()) << name;
    EXPECT_NE(s.message().find("refused archive entry"), std::string::npos) << s.message();
    EXPECT_EQ(readText("product/first.txt"), "before") << "the archive is refused as a whole";
    EXPECT_FALSE(std::filesystem::exists("product/after.txt")) << name;
    EXPECT_EQ(leftovers("product"), std::vector<std::string>{});
  }
  // Both ".." names would land here, one level above product; the absolute name and the two link
  // names would land in elsewhere.
  EXPECT_FALSE(std::filesystem::exists("escaped.txt"));
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
}

// With names given, an archive holding any other entry is refused before
// anything is unpacked.
TEST_F(UnzipTest, RefusesNamesBeyondTheGivenOnes) {
  constexpr std::string_view kNames[] = {"productcatalog.json", "station.json"};
  // The whole path must match, with its case: sub/station.json and Station.json are refused
  // although station.json is allowed, and so is a folder entry.
  for (const std::string name : {"productinfo.json", "docs/", "sub/station.json", "Station.json"}) {
    makeZip("a.zip", {{"productcatalog.json", "new"}, {name, "x"}});
    Status s = unzip("a.zip", "staging", kCatalogUnzipLimits, kNames);
    EXPECT_EQ(s.message(), "refused archive entry \"" + name +
                               "\": the archive may hold only productcatalog.json, station.json");
    EXPECT_FALSE(std::filesystem::exists("staging")) << name;
  }
  // Names are compared after they are resolved, so "./productcatalog.json" counts as
  // productcatalog.json.
  makeZip("a.zip", {{"./productcatalog.json", "new"}, {"station.json", "s"}});
  ASSERT_TRUE(unzip("a.zip", "staging", kCatalogUnzipLimits, kNames).ok());
  EXPECT_EQ(readText("staging/productcatalog.json"), "new");
}

// Makes the sizes that the archive at path declares for the entry name (in its
// local header and its central directory) read `size`, whatever it holds.
void declareSize(const std::string& path, const std::string& name, uint32_t size) {
  std::string zip = readText(path);
  // Offsets count from each signature. The local header and the central directory record hold the
  // same fields at different places, so both need their own row.
  const struct {
    const char* signature;
    size_t sizeAt, nameLengthAt, nameAt;
  } headers[] = {{"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
  int patched = 0;
  for (const auto& h : headers) {
    for (size_t at = zip.find(h.signature); at != std::string::npos; at = zip.find(h.signature, at + 4)) {
      // The name length is two bytes, low byte first. Comparing the name skips the headers of
      // other entries.
      const size_t length = static_cast<unsigned char>(zip[at + h.nameLengthAt]) |
                            static_cast<unsigned char>(zip[at + h.nameLengthAt + 1]) << 8;
      if (zip.compare(at + h.nameAt, length, name) != 0) continue;
      // Stored low byte first: 10 becomes 0A 00 00 00.
      for (int i = 0; i < 4; ++i) zip[at + h.sizeAt + i] = static_cast<char>(size >> (8 * i));
      ++patched;
    }
  }
  // One local header and one central record; with any other count the file is left unpatched.
  ASSERT_EQ(patched, 2);
  writeText(path, zip);
}

TEST_F(UnzipTest, ArchiveBeyondALimitReplacesNothing) {
  // The limits are 1000 bytes for an entry, 1500 in all and 3 entries. The cases break one each:
  // four entries, folder included; 1001 bytes; and 3 + 800 + 800 = 1603 bytes.
  const UnzipLimits limits{1000, 1500, 3};
  const std::string big(1001, 'x'), half(800, 'y'), lying(50000, 'z');
  const struct {
    const char* what;
    std::vector<Entry> entries;
    bool lie;  // the last entry declares 10 bytes
  } cases[] = {
      {"too many entries", {{"productcatalog.json", "new"}, {"a", "1"}, {"b/", ""}, {"c", "3"}}, false},
      {"one entry too large", {{"productcatalog.json", "new"}, {"big.bin", big}}, false},
      {"too large in all", {{"productcatalog.json", "new"}, {"a.bin", half}, {"b.bin", half}}, false},
      {"an entry larger than it declares", {{"productcatalog.json", "new"}, {"bomb.bin", lying}}, true},
  };
  for (const auto& c : cases) {
    writeText("product/productcatalog.json", "previous");
    makeZip("a.zip", c.entries);
    if (c.lie) declareSize("a.zip", c.entries.back().name, 10);
    Status s = unzip("a.zip", "./product/", limits);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.message().find("refused archive"), std::string::npos) << c.what << ": " << s.message();
    if (c.lie) {
      // The declared 10 bytes pass the limits, so this refusal must come from counting the bytes
      // while unpacking.
      EXPECT_NE(s.message().find("bomb.bin\": it unpacks to more than 1000 bytes"), std::string::npos);
    }
    EXPECT_EQ(readText("product/productcatalog.json"), "previous") << c.what;
    for (const auto& e : c.entries) {
      if (e.name != "productcatalog.json" && e.name.back() != '/') {
        EXPECT_FALSE(std::filesystem::exists("product/" + e.name)) << c.what << ": " << e.name;
      }
    }
    EXPECT_EQ(leftovers("product"), std::vector<std::string>{}) << c.what;
  }
  // Right at the limits is fine.
  makeZip("a.zip", {{"productcatalog.json", "new"}, {"a.bin", std::string(1000, 'a')}, {"b.bin", "b"}});
  // 3 + 1000 + 1 = 1004 bytes in three entries, the largest being 1000, so each limit is met
  // exactly.
  EXPECT_TRUE(unzip("a.zip", "./product/", {1000, 1004, 3}).ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "new");
}

TEST_F(UnzipTest, RefusesWhatIsNoArchive) {
  // The last body begins with a valid local header signature, so looking at the first four bytes
  // would not be enough to refuse it.
  for (const std::string body : {"", "<html>502</html>", "PK\x03\x04 truncated"}) {
    writeText("a.zip", body);
    EXPECT_FALSE(unzip("a.zip", "./product/").ok()) << body;
  }
  EXPECT_FALSE(unzip("missing.zip", "./product/").ok());
}

}  // namespace
}  // namespace act
