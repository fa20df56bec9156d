/*
 * Runs onProductCheck with queries of component names and values, and follows the outcome into the
 * product info record, the saved JSON file, the upload and the actual parameters. The context
 * handed to the handler refers to the fixture's own stores, so the tests can read back directly
 * what a check changed. They cover how often a check saves and uploads, what a failing module
 * leaves in place, and that a bad camera address stops the check before it changes anything.
 */
#include "check/product_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "check_fixture.h"
#include "testing/test_history.h"
#include "productdata/components.h"
#include "productdata/product_info_file.h"

namespace act {
namespace {

using testing::readText;

// Adds to the shared fixture what the handler needs besides the record stores: a board, a run
// history and outcome counters.
class ProductCheckTest : public testing::CheckTest {
 protected:
  // The product has no board: the check never takes it.
  Board board{{.productHasBoard = [] { return false; },
               .setTriggerMode = [](Board&) {},
               .startLighting = [](Board&) {},
               .startIlmStatus = [](Board&) {}}};
  testing::TestHistory history{info};
  metrics::OutcomeCounters checks{"passed", "failed", "stopped"};
  // Members are constructed in the order they are declared, so context stands after the board,
  // history and checks it is given; the stores come from the base class and exist already.
  CheckContext context{board,           info,    components, saver, actualParams, driveSize,
                       std::chrono::seconds(1), history, stations, checks};

  // Counts POSTs alone, because the queries to the camera module go through the same fake client
  // and are recorded with the upload.
  size_t uploads() const {
    size_t n = 0;
    for (const auto& call : http.calls) n += call.method == "POST";
    return n;
  }
};

// The verdicts of a whole check reach the file in one save and one upload,
// which sends the bytes just written; a check that changes nothing and
// measures no drive writes nothing.
TEST_F(ProductCheckTest, SavesAndUploadsOncePerCheck) {
  // The products below have no Jetson module, so this partition is measured whatever its device
  // name: 128035676160 bytes are 119.24 GiB, recorded as "119 Gb".
  const char* kPartition = "NAME=\"sda1\" SIZE=\"128035676160\" TYPE=\"part\"\n";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> query;
    const char* lsblk;
    // Expected saves and uploads alike; 0 also means that no file appears.
    size_t saves;
  } cases[] = {
      {"nothing the record holds", {{"other", "x"}}, "", 0},
      {"a measured drive", {{"other", "x"}}, kPartition, 1},
      {"four components", {{"cam", "10.0.0.9"}, {"card", "C-1"}, {"card2", ""}, {"other", "x"}}, "", 1},
  };
  for (const auto& c : cases) {
    // The record, the file and the recorded calls are reset for each case, or the results of the
    // case before would be counted again.
    useProduct(R"([{"name": "cam", "type": "fw_module", "part_number": "PN", "firmware": "1.0"},
                   {"name": "card", "type": "DRUV_card"}, {"name": "card2", "type": "DRUV_card"}])");
    std::filesystem::remove("product/productinfo.json");
    http.calls.clear();
    // The upload gets this text as its reply too; the test looks only at what was sent.
    http.reply = {200, "SYF_STR0=PN;SYF_STR6=3c:22:fb:00:00:09;SYS_VER=1.0;"};  // the module's answer
    commands.out = c.lsblk;
    Request request;
    request.query = c.query;
    Response response;
    onProductCheck(context, request, response);

    EXPECT_EQ(uploads(), c.saves) << c.what;
    EXPECT_EQ(std::filesystem::exists("product/productinfo.json"), c.saves == 1) << c.what;
    if (c.saves == 0) continue;
    // The upload has to be the last request, after the module's queries, because it carries their
    // results.
    EXPECT_EQ(http.calls.back().body, readText("product/productinfo.json")) << c.what;
  }
  // The last case's parameters, all in the one save.
  for (const auto& [name, param, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"cam", "ip", "10.0.0.9"}, {"cam", "mac", "3c:22:fb:00:00:09"}, {"cam", "status", "passed"},
           {"card", "serial_number", "C-1"}, {"card", "status", "passed"}, {"card2", "status", "failed"}}) {
    // card2 was given a blank serial number and fails, yet the other components keep their own
    // verdicts and all go into the same save.
    EXPECT_EQ(getProductInfoComponentParam(*info.current(), name, param), value) << name << " " << param;
  }
  const std::string saved = readText("product/productinfo.json");
  // Writes the record as it stands now; a change made after the check's own save would make the
  // file differ.
  ASSERT_TRUE(saver.save().ok());
  EXPECT_EQ(readText("product/productinfo.json"), saved) << "the one save came after the last change";
}

// A module answering with an error page fails; what the record holds of the
// module (its MAC) stays.
TEST_F(ProductCheckTest, AModuleErrorPageKeepsTheStoredValues) {
  useProduct(R"([{"name": "cam", "type": "fw_module", "part_number": "PN", "firmware": "1.0"}])");
  auto check = [&](const std::string& address = "10.0.0.9") {
    Request request;
    request.query = {{"cam", address}};
    Response response;
    onProductCheck(context, request, response);
    return response.body;
  };
  // The reply matches the configured part number PN and firmware 1.0, so the module passes, and
  // its MAC is stored for the next step to keep.
  http.reply = {200, "SYF_STR0=PN;SYF_STR6=3c:22:fb:00:00:09;SYS_VER=1.0;"};
  EXPECT_NE(check().find("\"cam\": \"passed\""), std::string::npos);
  // The status decides here: the module fails although the body has the form of an answer.
  http.reply = {500, "SYF_STR0=;SYF_STR6=;"};
  EXPECT_NE(check().find("\"cam\": \"failed\""), std::string::npos);
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "cam", "mac"), "3c:22:fb:00:00:09");
  // Unlike the product info record, the actual parameters do change: the error text takes the
  // place of each measured value.
  for (const char* param : {"part_number", "mac", "firmware"}) {
    const std::string value = actualParams.getActualParam("P", "A", "cam", param)->ParamValue;
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the URL open.
    EXPECT_EQ(value.rfind("the camera module answered HTTP 500 to GET \"http://10.0.0.9/asp-get/", 0), 0u) << value;
  }
}

// A camera value that is no host address (blank included) refuses the whole
// check with 400 and the reason: no request goes out, no record, file or run
// changes, whatever else the query names.
TEST_F(ProductCheckTest, ACameraValueThatIsNoHostAddressRefusesTheCheck) {
  useProduct(R"([{"name": "lpr_camera", "type": "fw_module"}, {"name": "card", "type": "DRUV_card"}])");
  // A video address and a MAC are stored first, so that any overwriting by a refused check would
  // show.
  stations.setVideoUrl(Station::LprVideo, "10.0.0.9");
  actualParams.addActualParam("P", "A", "lpr_camera", "mac", "3c:22:fb:00:00:09", true);
  for (const char* address : {"", "127.0.0.1:8095/druv6/open-relay?", "user@10.0.0.9", "http://10.0.0.9",
                              "10.0.0.9:0", "10.0.0.9 "}) {
    Request request;
    // The bad address stands between a valid card and a valid second camera value: the card must
    // not be stored before the refusal, and the later good value must not rescue the check.
    request.query = {{"card", "C-1"}, {"lpr_camera", address}, {"lpr_camera", "10.0.0.8"}};
    Response response;
    onProductCheck(context, request, response);
    EXPECT_EQ(response.status, 400) << address;
    EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
    // The address is quoted as received, so a trailing blank stays visible in the message.
    EXPECT_EQ(response.body, "lpr_camera: \"" + std::string(address) +
                                 "\" is not a camera address (a host name or IP address with an optional port)");
  }
  // Looked at after the loop, so a request let out by any of the six addresses would show.
  EXPECT_TRUE(http.calls.empty());
  EXPECT_FALSE(std::filesystem::exists("product/productinfo.json"));
  EXPECT_FALSE(std::filesystem::exists("actualparams.json"));
  EXPECT_EQ(getProductInfoComponentParam(*info.current(), "card", "serial_number"), "");
  EXPECT_EQ(actualParams.getActualParam("P", "A", "lpr_camera", "mac")->ParamValue, "3c:22:fb:00:00:09");
  EXPECT_EQ(stations.video(Station::LprVideo).URL, "10.0.0.9");
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(commands.calls.empty()) << "no drive probe";
}

}  // namespace
}  // namespace act
