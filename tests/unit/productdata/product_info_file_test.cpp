/*
 * Checks saving the product info record to product/productinfo.json and loading it back, down to
 * the exact bytes. A save joins three sources: the record, the list of tests set on the store, and
 * the station results for those tests. A load goes the other way, filling the record and passing
 * test statuses and camera addresses on to the stations. SetUp fills two stations with known
 * results, so the tests can tell a value that was loaded from one that merely stayed.
 */
#include "productdata/product_info_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "productdata/components.h"
#include "productdata/station_records.h"

namespace act {
namespace {

using testing::readText;
using testing::writeText;

// Gives the load test and the OV video station known results before each test. The base SetUp has
// to come first, since ov.json is written by a relative path into its temporary folder. The
// accepting HTTP reply lets the upload that goes with each save succeed.
class ProductInfoFileTest : public testing::ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    http.reply = {200, R"({"return_code":"OK"})"};
    stations.updateLoadTest([](LoadTest& t) {
      t = LoadTest{"Load test", 45.5f, 600, 42, 0.1f, 0, 0, "passed"};
    });
    writeText("ov.json", R"({"display_name":"OV video","url":"http://old","status":"failed"})");
    ASSERT_TRUE(stations.readFile(Station::OvVideo, "ov.json").ok());
  }
};

TEST_F(ProductInfoFileTest, SavesTheExactFileFormat) {
  info.update([](ProductInfo& record) {
    record = ProductInfo{"Gatekeeper <G2> & co", "P", "A", "N", "S-format", "3c:22:fb:00:00:01", std::nullopt};
  });
  // Order and repeats in this list do not reach the file: jetson_load is written once and first,
  // and the unknown name is dropped. The test ov_video_test is saved under the key of its station,
  // ov_video_input.
  info.setTests({"ov_video_test", "jetson_load", "not_a_station", "jetson_load"});
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  EXPECT_EQ(readText("product/productinfo.json"),
            "{\n"
            "\t\"model\": \"Gatekeeper \\u003cG2\\u003e \\u0026 co\",\n"
            "\t\"part_number\": \"P\",\n"
            "\t\"revision\": \"A\",\n"
            "\t\"name\": \"N\",\n"
            "\t\"serial_number\": \"S-format\",\n"
            "\t\"uuid\": \"3c:22:fb:00:00:01\",\n"
            "\t\"components\": null,\n"
            "\t\"qc_tests\": {\n"
            "\t\t\"jetson_load\": {\n"
            "\t\t\t\"display_name\": \"Load test\",\n"
            "\t\t\t\"max_temp\": 45.5,\n"
            "\t\t\t\"time_length\": 600,\n"
            "\t\t\t\"tempAO\": 42,\n"
            "\t\t\t\"tempCPU\": 0.1,\n"
            "\t\t\t\"tempGPU\": 0,\n"
            "\t\t\t\"highestTemp\": 0,\n"
            "\t\t\t\"status\": \"passed\"\n"
            "\t\t},\n"
            "\t\t\"ov_video_input\": {\n"
            "\t\t\t\"display_name\": \"OV video\",\n"
            "\t\t\t\"url\": \"http://old\",\n"
            "\t\t\t\"status\": \"failed\"\n"
            "\t\t}\n"
            "\t}\n"
            "}");
}

TEST_F(ProductInfoFileTest, SavesComponentsAndEmptyQcTestsKeepingPermissions) {
  writeText("product/productinfo.json", "old");
  // A mode unlike the usual default, so the check at the end can tell kept permissions from those
  // of a newly created file.
  chmod("product/productinfo.json", 0640);
  json::Value v;
  ASSERT_TRUE(json::parse(R"({"type":"t","name":"c","list":[{"z":1,"a":{}}],"e":[]})", &v).ok());
  info.update([&](ProductInfo& record) {
    record = ProductInfo{};
    record.SerialNumber = "S-components";
    record.Components = std::vector<OrderedObject>{v.asObject()};
  });
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  // Empty containers stay on one line as {} and [], and the keys z and a keep their order. No
  // tests were set, so qc_tests is an empty object and not null.
  EXPECT_EQ(readText("product/productinfo.json"),
            "{\n\t\"model\": \"\",\n\t\"part_number\": \"\",\n\t\"revision\": \"\",\n\t\"name\": \"\",\n"
            "\t\"serial_number\": \"S-components\",\n\t\"uuid\": \"\",\n"
            "\t\"components\": [\n\t\t{\n\t\t\t\"type\": \"t\",\n\t\t\t\"name\": \"c\",\n"
            "\t\t\t\"list\": [\n\t\t\t\t{\n\t\t\t\t\t\"z\": 1,\n\t\t\t\t\t\"a\": {}\n\t\t\t\t}\n\t\t\t],\n"
            "\t\t\t\"e\": []\n\t\t}\n\t],\n"
            "\t\"qc_tests\": {}\n}");
  struct stat st {};
  ASSERT_EQ(stat("product/productinfo.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::filesystem::directory_iterator("product")->path().filename(), "productinfo.json");  // no temp left
}

TEST_F(ProductInfoFileTest, ReadsRecordStatusesAndVideoUrls) {
  writeText("product/productinfo.json", R"({"MODEL":"M","part_number":"P","revision":"A","name":"N",
    "serial_number":"S","uuid":"U","extra":true,
    "components":[{"name":"ov_camera","ip":"10.1.1.2","type":"fw_module"},{"name":"lpr_camera"}],
    "qc_tests":{"ov_video_input":{"status":"passed"},"jetson_load":{"status":5},"trigger_input":"passed",
                "ov_video_test":{"status":"failed"},"strobe_output":{"STATUS":"passed"}}})");
  ASSERT_TRUE(loadProductInfo(info, stations).ok());
  auto record = info.current();
  EXPECT_EQ(record->Model, "M");
  EXPECT_EQ(record->UUID, "U");
  ASSERT_TRUE(record->Components);
  EXPECT_EQ(record->Components->size(), 2u);
  // The file also holds a failed status under ov_video_test, which is the test's name and not the
  // station's key, so it has no effect.
  EXPECT_EQ(stations.status(Station::OvVideo), "passed");      // by its qc_tests key
  // The passed status comes from SetUp: an entry whose status has the wrong type leaves the
  // station as it was.
  EXPECT_EQ(stations.status(Station::LoadTest), "passed");     // a number is not a status
  EXPECT_EQ(stations.status(Station::TriggerInput), "");       // not an object
  EXPECT_EQ(stations.status(Station::StrobeOutput), "");       // the key is exact
  EXPECT_EQ(stations.video(Station::OvVideo).URL, "10.1.1.2");
  EXPECT_EQ(stations.video(Station::LprVideo).URL, "");
}

TEST_F(ProductInfoFileTest, CopiesTheOlderFileForward) {
  const std::string text = R"({"serial_number":"S-old","components":null})";
  writeText("productinfo.json", text);
  ASSERT_TRUE(loadProductInfo(info, stations).ok());
  // The older file is copied byte for byte, not parsed and written anew, and the original stays in
  // place.
  EXPECT_EQ(readText("product/productinfo.json"), text);
  EXPECT_EQ(readText("productinfo.json"), text);
  EXPECT_EQ(info.current()->SerialNumber, "S-old");
  EXPECT_FALSE(info.current()->Components);

  writeText("productinfo.json", R"({"serial_number":"ignored"})");  // the new location wins
  ASSERT_TRUE(loadProductInfo(info, stations).ok());
  EXPECT_EQ(info.current()->SerialNumber, "S-old");
}

TEST_F(ProductInfoFileTest, BadFilesChangeNothing) {
  info.update([](ProductInfo& record) { record.SerialNumber = "kept"; });
  EXPECT_FALSE(loadProductInfo(info, stations).ok());  // no file at all
  for (const char* text : {"not json", "[1]", R"({"components":"x"})", R"({"components":[1]})",
                           R"({"qc_tests":[]})", R"({"serial_number":5})"}) {
    // These texts range from broken JSON to a single field of the wrong type. Each one has to fail
    // before anything reaches the record, and the file itself must stay as it was found.
    writeText("product/productinfo.json", text);
    EXPECT_FALSE(loadProductInfo(info, stations).ok()) << text;
    EXPECT_EQ(readText("product/productinfo.json"), text);
    EXPECT_EQ(info.current()->SerialNumber, "kept") << text;
  }
}

TEST_F(ProductInfoFileTest, SaveThenReadRoundTrips) {
  OrderedObject camera;
  camera.set("name", "ov_camera");
  // Loading copies this ip into the station's URL, so a different value here would make the second
  // save differ from the first.
  camera.set("ip", "http://old");  // the URL the video station already has
  info.update([&](ProductInfo& record) {
    record = ProductInfo{"M", "P", "A", "N", "S-roundtrip", "U", std::vector<OrderedObject>{camera}};
  });
  info.setTests({"ov_video_test"});
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  const std::string saved = readText("product/productinfo.json");
  // Clearing the status and the record makes sure that what is checked below was read from the
  // file. The failed status originally came from ov.json in SetUp.
  stations.setStatus(Station::OvVideo, "");
  info.update([](ProductInfo& record) { record = ProductInfo{}; });
  ASSERT_TRUE(loadProductInfo(info, stations).ok());
  EXPECT_EQ(stations.status(Station::OvVideo), "failed");
  // The bytes can only match again if the record, the station's status and the list of tests are
  // all in place once more.
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  EXPECT_EQ(readText("product/productinfo.json"), saved);
}

// Every field of the record set, components of every JSON kind: read then
// saved, the same bytes.
TEST_F(ProductInfoFileTest, EveryFieldRoundTripsToTheSameBytes) {
  const std::string file =
      "{\n\t\"model\": \"Gatekeeper \\u003cG2\\u003e\",\n\t\"part_number\": \"GK2-NANO-100\",\n"
      "\t\"revision\": \"B\",\n\t\"name\": \"Gate \\u0026 lane\",\n\t\"serial_number\": \"S-42\",\n"
      "\t\"uuid\": \"3c:22:fb:00:00:01\",\n"
      "\t\"components\": [\n"
      "\t\t{\n\t\t\t\"name\": \"lpr_camera\",\n\t\t\t\"type\": \"fw_module\",\n"
      "\t\t\t\"firmware\": [\n\t\t\t\t\"3.4.12\",\n\t\t\t\t\"3.4.14\"\n\t\t\t],\n"
      "\t\t\t\"ip\": \"10.0.0.2\",\n\t\t\t\"status\": \"passed\"\n\t\t},\n"
      "\t\t{\n\t\t\t\"name\": \"jetson\",\n\t\t\t\"size\": 1.5e+21,\n\t\t\t\"count\": -3,\n"
      "\t\t\t\"on\": true,\n\t\t\t\"none\": null,\n\t\t\t\"nested\": {\n\t\t\t\t\"z\": \"\\u2028\",\n"
      "\t\t\t\t\"a\": {}\n\t\t\t},\n\t\t\t\"empty\": []\n\t\t},\n\t\t{}\n\t],\n"
      "\t\"qc_tests\": {}\n}";
  writeText("product/productinfo.json", file);
  // Reads the record without passing a station store, so the round trip depends on the record
  // alone.
  ASSERT_TRUE(readProductInfo(info, nullptr).ok());
  ASSERT_TRUE(saveProductInfo(info, asService).ok());
  EXPECT_EQ(readText("product/productinfo.json"), file);
}

}  // namespace
}  // namespace act
