/*
 * Runs loadProductCatalog from the HTTP reply to the files on disk. Each test puts a reply into
 * the fake HTTP client, usually a real zip built on the spot, makes the call and then inspects the
 * product folder. Together the tests pin that an archive is installed whole or not at all, that a
 * failed download leaves the installed files alone, and that links and unchanged files survive an
 * update.
 */
#include "productdata/catalog_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixture.h"
#include "make_zip.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

using testing::leftovers;
using testing::makeZip;
using testing::ProductDataTest;
using testing::readText;
using testing::writeText;

constexpr char kCatalog[] = R"({"products":[{"model":"M"}]})";
constexpr char kLoadTest[] = R"({"display_name": "Load test", "max_temp": 80})";

class CatalogDownloadTest : public ProductDataTest {
 protected:
  // Serves an archive of these entries.
  void serve(const std::vector<testing::Entry>& entries) {
    // The zip is written to disk and read back as the reply body, so the code under test unpacks
    // real archive bytes. A further call replaces the reply for the next download.
    makeZip("served.zip", entries);
    http.reply = {200, readText("served.zip")};
  }
};

// Tells whether a name still refers to the same file, which a comparison of contents cannot: a new
// file renamed over the old one has another inode even when the bytes are equal. lstat examines
// the name itself and does not follow a link.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(CatalogDownloadTest, UnpacksAndRemovesArchive) {
  serve({{"productcatalog.json", kCatalog, 0644}});
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  ASSERT_EQ(http.calls.size(), 1u);
  EXPECT_EQ(http.calls[0].url, "http://mfg.test/api/productcatalog");
  EXPECT_EQ(http.calls[0].timeout.count(), 0);
  // The archive is removed only after a successful load; a refused one stays, so its presence
  // shows how the last load ended.
  EXPECT_FALSE(std::filesystem::exists("product/productcatalog.zip"));
  EXPECT_FALSE(std::filesystem::exists(kCatalogStagingFolder));
  EXPECT_EQ(readText("product/productcatalog.json"), kCatalog);
}

// An archive that names a file the device keeps, or whose files start-up
// would not read, is refused whole: the device keeps its last good files.
TEST_F(CatalogDownloadTest, RefusedArchiveKeepsTheDevicesFiles) {
  // Each error is compared as a prefix. The first case spells out the full list of permitted names
  // once, and others stop where that list or the parser's own wording would follow.
  const struct {
    const char* what;
    std::vector<testing::Entry> entries;
    std::string error;
  } cases[] = {
      {"the product record",
       {{"productcatalog.json", kCatalog}, {"productinfo.json", "{}"}},
       "refused archive entry \"productinfo.json\": the archive may hold only productcatalog.json, "
       "jetson_load.json, trigger_input.json, druv6_trigger_input.json, druv6_relay_test.json, "
       "lpr_video_test.json, ov_video_test.json, strobe_output_test.json"},
      {"the actual parameters",
       {{"productcatalog.json", kCatalog}, {"actualparams.json", "[]"}},
       "refused archive entry \"actualparams.json\": the archive may hold only "},
      {"the history", {{"productcatalog.json", kCatalog}, {"history.db", "x"}},
       "refused archive entry \"history.db\": the archive may hold only "},
      {"a station file that does not parse",
       {{"productcatalog.json", kCatalog}, {"jetson_load.json", "{\"max_temp\": "}},
       "refused archive: jetson_load.json does not parse: "},
      {"a station field of the wrong type",
       {{"productcatalog.json", kCatalog}, {"jetson_load.json", R"({"max_temp": "hot"})"}},
       "refused archive: jetson_load.json does not parse: "},
      {"a catalog that does not parse",
       {{"productcatalog.json", R"({"products": {}})"}},
       "refused archive: productcatalog.json does not parse: "},
      {"no catalog", {{"jetson_load.json", kLoadTest}}, "refused archive: it holds no productcatalog.json"},
  };
  for (const auto& c : cases) {
    // The installed files are written afresh for each case, so damage done by one case cannot
    // carry over into the next. The text "previous" occurs in none of the archives, so any
    // replacement of the catalog would show.
    writeText("product/productcatalog.json", "previous");
    writeText("product/jetson_load.json", kLoadTest);
    writeText("product/productinfo.json", "record");
    serve(c.entries);
    Status s = loadProductCatalog(testing::kServer);
    EXPECT_TRUE(s.message().starts_with(c.error)) << c.what << ": " << s.message();
    EXPECT_EQ(readText("product/productcatalog.json"), "previous") << c.what;
    EXPECT_EQ(readText("product/jetson_load.json"), kLoadTest) << c.what;
    EXPECT_EQ(readText("product/productinfo.json"), "record") << c.what;
    EXPECT_FALSE(std::filesystem::exists("history.db")) << c.what;
    EXPECT_TRUE(std::filesystem::exists("product/productcatalog.zip")) << c.what << ": kept for a look";
    EXPECT_FALSE(std::filesystem::exists(kCatalogStagingFolder)) << c.what;
    EXPECT_EQ(leftovers("product"), std::vector<std::string>{}) << c.what;
  }

  // A good archive after them is taken.
  serve({{"productcatalog.json", kCatalog}, {"jetson_load.json", R"({"max_temp": 70})"}});
  // The archive kept from the last refused case must not stand in the way: this load succeeds and
  // clears it away.
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  EXPECT_EQ(readText("product/productcatalog.json"), kCatalog);
  EXPECT_EQ(readText("product/jetson_load.json"), R"({"max_temp": 70})");
  EXPECT_FALSE(std::filesystem::exists("product/productcatalog.zip"));
}

// A station file that is a link stays one: the archive's bytes go to its
// target, in the target's folder; a file already holding them is not written.
TEST_F(CatalogDownloadTest, WritesThroughLinksAndLeavesUnchangedFiles) {
  std::filesystem::create_directory("etc");
  writeText("etc/jetson_load.json", "old");
  // These bits differ from the 0600 that the archive gives the same file, so the check below can
  // tell which of the two won.
  chmod("etc/jetson_load.json", 0640);
  // The target is relative to the link's own folder: from product/, ../etc leads to the etc folder
  // made above.
  std::filesystem::create_symlink("../etc/jetson_load.json", "product/jetson_load.json");
  // These are exactly the bytes the archive will bring, so the load has nothing to write here and
  // the inode must stay the same.
  writeText("product/productcatalog.json", kCatalog);
  const ino_t catalogBefore = inodeOf("product/productcatalog.json");

  // The three entries take three different ways: a file that already holds the same bytes, an
  // existing file reached through a link, and a file that does not exist yet.
  serve({{"productcatalog.json", kCatalog}, {"jetson_load.json", kLoadTest, 0600}, {"trigger_input.json", "{}", 0604}});
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  EXPECT_TRUE(std::filesystem::is_symlink("product/jetson_load.json"));
  EXPECT_EQ(readText("etc/jetson_load.json"), kLoadTest);
  EXPECT_EQ(std::filesystem::status("etc/jetson_load.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read)
      << "an existing file keeps its bits";
  EXPECT_EQ(readText("product/trigger_input.json"), "{}");
  EXPECT_EQ(inodeOf("product/productcatalog.json"), catalogBefore) << "not written again";
  EXPECT_EQ(leftovers("."), std::vector<std::string>{});
}

TEST_F(CatalogDownloadTest, FailedDownloadKeepsArchiveAndCatalog) {
  writeText("product/productcatalog.json", "previous");
  // Status 200 lets the body through to be saved as the archive, so the failure comes only when it
  // is unpacked.
  http.reply = {200, "<html>no archive</html>"};  // a body that is no archive stays for a look
  EXPECT_FALSE(loadProductCatalog(testing::kServer).ok());
  EXPECT_EQ(readText("product/productcatalog.zip"), "<html>no archive</html>");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");

  // An error status is no archive at all: the files stay as they were.
  makeZip("served.zip", {{"productcatalog.json", "from an error page"}});
  // The reply is a genuine zip, so the status alone must stop it. The HTML text from the step
  // above is still in productcatalog.zip, which proves that the body of an error reply is not
  // saved over it. A redirect such as 302 counts as a failure too.
  for (long status : {500L, 404L, 302L}) {
    http.reply = {status, readText("served.zip")};
    EXPECT_FALSE(loadProductCatalog(testing::kServer).ok()) << status;
    EXPECT_EQ(readText("product/productcatalog.zip"), "<html>no archive</html>") << status;
  }
  http.reply = {503, "Service Unavailable\r\nRetry later"};
  // Only the first line of the body reaches the message; the text after the line break is dropped.
  EXPECT_EQ(loadProductCatalog(testing::kServer).message(), "Error 503: Service Unavailable");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");
  EXPECT_EQ(leftovers("product"), std::vector<std::string>{});

  http.transport = Status::Unavailable("connection refused");
  Status s = loadProductCatalog(testing::kServer);
  // A transport failure is passed on with its message unchanged, without the "Error" and status
  // prefix that an HTTP error gets.
  EXPECT_EQ(s.message(), "connection refused");
  EXPECT_EQ(readText("product/productcatalog.json"), "previous");
}

TEST_F(CatalogDownloadTest, LoadProductCatalogCreatesProductFolder) {
  std::filesystem::remove_all("product");
  // An empty object passes as a catalog, so "products" may be absent, whereas a "products" that is
  // an object instead of a list was refused above.
  serve({{"productcatalog.json", "{}"}});
  ASSERT_TRUE(loadProductCatalog(testing::kServer).ok());
  EXPECT_EQ(readText("product/productcatalog.json"), "{}");
}

}  // namespace
}  // namespace act
