/*
 * Checks the unpacking of ZIP archives into a folder and the catalog download built on it. Most
 * tests build an archive with libzip in the temporary working folder, unpack it into product/ and
 * inspect contents, permissions and leftover temporary files. The rule behind the refusal tests is
 * that an archive is taken as a whole or not at all: one bad entry leaves the existing files as
 * they were. The download tests serve such an archive through the fake HTTP client.
 */
#include "productdata/unzip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "fixture.h"
#include "productdata/catalog.h"
#include "productdata/catalog_download.h"

namespace act {
namespace {

using testing::readText;
using testing::ProductDataTest;
using testing::writeText;

// One archive member as makeZip writes it. Folders are told apart by the trailing slash of the
// name, so their content is ignored.
struct Entry {
  std::string name;
  std::string content;
  mode_t mode = 0640;  // Unix permission bits, 0 for none (DOS attributes)
};

// Builds a ZIP archive at path with the entries in order; a name ending in "/"
// is a folder entry.
void makeZip(const std::string& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A failed ASSERT here ends only this helper. The calling test goes on, with an archive that is
  // missing or incomplete.
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.name.back() == '/') {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The final 0 tells libzip not to free the buffer. It reads the content only in zip_close,
      // so the entries have to outlive that call.
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(index, 0) << e.name;
    const mode_t type = e.name.back() == '/' ? S_IFDIR : S_IFREG;
    // With Unix as the system, the upper 16 bits of the attributes hold the file type and
    // permissions: a plain file with mode 0640 is stored as 0100640 shifted left by 16.
    ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                               static_cast<zip_uint32_t>(type | e.mode) << 16),
              0);
  }
  // Nothing is written to disk before this call, so an error in compressing or writing shows up
  // here.
  ASSERT_EQ(zip_close(z), 0);
}

// Uses lstat so that a symbolic link is reported as itself and not as the file it leads to. The
// mask 07777 keeps the setuid, setgid and sticky bits in view along with the permissions.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Fixes the umask at 022, since the expected modes would otherwise depend on the shell that runs
// the tests. The umask belongs to the whole process, so TearDown puts the old one back.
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
  // The dots in docs/./x/../readme are resolved before writing. The path stays inside the folder,
  // so the entry is accepted.
  EXPECT_EQ(readText("product/docs/readme"), "r");
}

// Identifies the file itself: putting a new file in place by renaming gives the path another inode
// even when the bytes are equal.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(UnzipTest, AFileAlreadyHoldingTheEntryIsLeftAsItIs) {
  makeZip("a.zip", {{"productcatalog.json", "same"}, {"linked.json", "same"}});
  writeText("product/productcatalog.json", "same");
  writeText("outside.json", "same");
  // The target is relative to the link's own folder, so it leads from product/ up to outside.json.
  // Its content equals the entry's, so a comparison that followed the link would wrongly leave it
  // in place.
  std::filesystem::create_symlink("../outside.json", "product/linked.json");
  const ino_t before = inodeOf("product/productcatalog.json");
  ASSERT_TRUE(unzip("a.zip", "./product/").ok());
  EXPECT_EQ(inodeOf("product/productcatalog.json"), before) << "not written again";
  // symlink_status looks at the path itself; plain status would follow the link and report a
  // regular file in either case.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("product/linked.json")))
      << "a link is replaced by the file even when it leads to the same bytes";

  makeZip("a.zip", {{"productcatalog.json", "changed"}});
  ASSERT_TRUE(unzip("a.zip", "./product/").ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "changed");
}

TEST_F(UnzipTest, CreatesMissingDestination) {
  makeZip("a.zip", {{"f", "1"}});
  ASSERT_TRUE(unzip("a.zip", "out/sub/").ok());
  EXPECT_EQ(readText("out/sub/f"), "1");
}

// Temporary files left in folder (none may outlive an unpacking).
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

TEST_F(UnzipTest, RefusesEntriesOutsideTheFolder) {
  std::filesystem::create_directory("elsewhere");
  // An entry below product/link would land in elsewhere although its name holds no dots and is not
  // absolute.
  std::filesystem::create_directory_symlink("../elsewhere", "product/link");
  writeText("product/first.txt", "before");
  const std::string absolute = (dir_ / "elsewhere" / "abs.txt").string();
  // The names cover climbing out directly and after a subfolder, an absolute path, a file and a
  // folder through a link, and a name that means the destination itself.
  const std::vector<std::string> hostile = {"../escaped.txt", "a/../../escaped.txt", absolute, "link/x.txt",
                                            "link/sub/", "./"};
  for (const auto& name : hostile) {
    // The bad entry sits between two good ones. Unpacking entry by entry would already have
    // replaced first.txt by the time the bad name came up.
    makeZip("a.zip", {{"first.txt", "new"}, {name, "evil"}, {"after.txt", "never"}});
    Status s = unzip("a.zip", "./product/");
    EXPECT_FALSE(s.ok()) << name;
    EXPECT_NE(s.message().find("refused archive entry"), std::string::npos) << s.message();
    EXPECT_EQ(readText("product/first.txt"), "before") << "the archive is refused as a whole";
    EXPECT_FALSE(std::filesystem::exists("product/after.txt")) << name;
    EXPECT_EQ(leftovers("product"), std::vector<std::string>{});
  }
  EXPECT_FALSE(std::filesystem::exists("escaped.txt"));
  // Nothing may come through the link or the absolute path, not even the empty folder link/sub/.
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
}

// Makes the sizes that the archive at path declares for the entry name (in its
// local header and its central directory) read `size`, whatever it holds.
void declareSize(const std::string& path, const std::string& name, uint32_t size) {
  std::string zip = readText(path);
  const struct {
    const char* signature;
    // Byte offsets, counted from each signature, of the uncompressed size, the name's length and
    // the name itself. The central directory header has more fields, so its offsets are larger.
    size_t sizeAt, nameLengthAt, nameAt;
  } headers[] = {{"PK\x03\x04", 22, 26, 30}, {"PK\x01\x02", 24, 28, 46}};
  int patched = 0;
  for (const auto& h : headers) {
    for (size_t at = zip.find(h.signature); at != std::string::npos; at = zip.find(h.signature, at + 4)) {
      // ZIP stores numbers with the low byte first. The casts keep a byte above 127 from turning
      // negative before the shift.
      const size_t length = static_cast<unsigned char>(zip[at + h.nameLengthAt]) |
                            static_cast<unsigned char>(zip[at + h.nameLengthAt + 1]) << 8;
      if (zip.compare(at + h.nameAt, length, name) != 0) continue;
      // Writes the size low byte first as well: 10 becomes the bytes 0A 00 00 00.
      for (int i = 0; i < 4; ++i) zip[at + h.sizeAt + i] = static_cast<char>(size >> (8 * i));
      ++patched;
    }
  }
  // Exactly one local and one central header must match. With only one of them changed, the two
  // would disagree and the archive could be refused for that reason instead.
  ASSERT_EQ(patched, 2);
  writeText(path, zip);
}

TEST_F(UnzipTest, ArchiveBeyondALimitReplacesNothing) {
  // At most 1000 bytes in one entry, 1500 in all and 3 entries. The cases go over one limit each:
  // four entries, one of 1001 bytes, and 3 + 800 + 800 = 1603 bytes in all.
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
    // The last entry now claims 10 bytes but unpacks to 50000, so a check of the declared sizes
    // would let it pass. The limit has to be applied to the bytes as they come out.
    if (c.lie) declareSize("a.zip", c.entries.back().name, 10);
    Status s = unzip("a.zip", "./product/", limits);
    EXPECT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.message().find("refused archive"), std::string::npos) << c.what << ": " << s.message();
    if (c.lie) {
      EXPECT_NE(s.message().find("bomb.bin\": it unpacks to more than 1000 bytes"), std::string::npos);
    }
    EXPECT_EQ(readText("product/productcatalog.json"), "previous") << c.what;
    for (const auto& e : c.entries) {
      // The catalog existed before and is checked above, so only new files are looked for here.
      // Folder entries are left out of this check.
      if (e.name != "productcatalog.json" && e.name.back() != '/') {
        EXPECT_FALSE(std::filesystem::exists("product/" + e.name)) << c.what << ": " << e.name;
      }
    }
    EXPECT_EQ(leftovers("product"), std::vector<std::string>{}) << c.what;
  }
  // Right at the limits is fine.
  makeZip("a.zip", {{"productcatalog.json", "new"}, {"a.bin", std::string(1000, 'a')}, {"b.bin", "b"}});
  // Exactly at all three limits: 1000 bytes in the largest entry, 3 + 1000 + 1 = 1004 in total,
  // and three entries. A comparison that refused equal values would fail here.
  EXPECT_TRUE(unzip("a.zip", "./product/", {1000, 1004, 3}).ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "new");
}

TEST_F(UnzipTest, RefusesWhatIsNoArchive) {
  // An empty body, an error page, and a text that starts with a ZIP signature but has nothing
  // valid after it.
  for (const std::string body : {"", "<html>502</html>", "PK\x03\x04 truncated"}) {
    writeText("a.zip", body);
    EXPECT_FALSE(unzip("a.zip", "./product/").ok()) << body;
  }
  EXPECT_FALSE(unzip("missing.zip", "./product/").ok());
}

TEST_F(UnzipTest, LoadProductCatalogUnpacksAndRemovesArchive) {
  makeZip("served.zip", {{"productcatalog.json", R"({"products":[{"model":"M"}]})", 0644}});
  http.reply.body = readText("served.zip");
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(http.calls[0].url, "http://mfg.test/api/productcatalog");
  EXPECT_EQ(http.calls[0].timeout.count(), 0);
  // The archive is only a step on the way and is removed once it has been unpacked.
  EXPECT_FALSE(std::filesystem::exists("product/productcatalog.zip"));
  EXPECT_EQ(readText("product/productcatalog.json"), R"({"products":[{"model":"M"}]})");
}

TEST_F(UnzipTest, FailedLoadKeepsArchiveAndCatalog) {
  writeText("product/productcatalog.json", "previous");
  http.reply = {200, "<html>no archive</html>"};  // a body that is no archive stays for a look
  EXPECT_FALSE(loadProductCatalog(testing::kServer).ok());
  EXPECT_EQ(readText("product/productcatalog.zip"), "<html>no archive</html>");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");

  // An error status is no archive at all: the files stay as they were.
  makeZip("served.zip", {{"productcatalog.json", "from an error page"}});
  // The body is a valid archive, so the status alone has to stop it. The zip kept from the failed
  // load above must not be overwritten, and a redirect such as 302 counts as a failure too.
  for (long status : {500L, 404L, 302L}) {
    http.reply = {status, readText("served.zip")};
    EXPECT_FALSE(loadProductCatalog(testing::kServer).ok()) << status;
    EXPECT_EQ(readText("product/productcatalog.zip"), "<html>no archive</html>") << status;
  }
  http.reply = {503, "Service Unavailable\r\nRetry later"};
  // The message ends before the first line break, and the carriage return is dropped with it.
  EXPECT_EQ(loadProductCatalog(testing::kServer).message(), "Error 503: Service Unavailable");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");
  EXPECT_EQ(leftovers("product"), std::vector<std::string>{});

  http.transport = Status::Error("connection refused");
  Status s = loadProductCatalog(testing::kServer);
  EXPECT_EQ(s.message(), "connection refused");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");
}

TEST_F(UnzipTest, LoadProductCatalogCreatesProductFolder) {
  // The fixture creates product/ in SetUp, so it is removed to show that the download makes the
  // folder it saves into.
  std::filesystem::remove_all("product");
  makeZip("served.zip", {{"productcatalog.json", "{}"}});
  http.reply.body = readText("served.zip");
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "{}");
}

}  // namespace
}  // namespace act
