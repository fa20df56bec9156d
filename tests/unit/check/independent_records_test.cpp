// Two sets of records in one process, as two services would hold them: a
// check against one leaves everything the other holds as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "check/product_check.h"
#include "check_fixture.h"
#include "testing/test_history.h"

namespace act {
namespace {

using testing::CheckRecords;
using IndependentRecordsTest = testing::CheckTest;

TEST_F(IndependentRecordsTest, TwoSetsOfRecordsDoNotLeakIntoEachOther) {
  // The same part number and revision in both catalogs, with other components.
  CheckRecords& a = *this;
  CheckRecords b;
  b.uploader.start();
  a.useProduct(R"([{"name": "card", "type": "DRUV_card"},
                   {"name": "ai_processor", "type": "jetson_nano", "data_storage": "119 Gb",
                    "data_storage_dev": "nvme0n1", "data_storage_point": "/data"}])");
  b.useProduct(R"([{"name": "other", "type": "DRUV_card"}])");
  Board board{{.productHasBoard = [] { return false; },
               .setTriggerMode = [](Board&) {},
               .startLighting = [](Board&) {},
               .startIlmStatus = [](Board&) {}}};
  testing::TestHistory historyA{a.info}, historyB{b.info};
  metrics::OutcomeCounters checksA{"passed"}, checksB{"passed"};
  CheckContext checkA{board, a.info, a.components, a.saver, a.actualParams, a.driveSize, std::chrono::seconds(1),
                      historyA, a.stations, checksA};
  CheckContext checkB{board, b.info, b.components, b.saver, b.actualParams, b.driveSize, std::chrono::seconds(1),
                      historyB, b.stations, checksB};
  http.reply = {200, R"({"return_code": "OK"})"};  // every upload accepted
  auto check = [](CheckContext& context, std::vector<std::pair<std::string, std::string>> query) {
    Request request;
    request.query = std::move(query);
    Response response;
    onProductCheck(context, request, response);
    return response.body;
  };

  commands.out = "NAME=\"nvme0n1p1\" SIZE=\"128035676160\" TYPE=\"part\"\n";
  EXPECT_EQ(check(checkA, {{"card", "C-1"}}), "{\n\t\"ai_processor\": \"passed\",\n\t\"card\": \"passed\"\n}");
  const std::string sentA = a.uploader.lastSent();
  EXPECT_NE(sentA.find("\"C-1\""), std::string::npos);

  commands.result = Status::Unavailable("exit status 1");  // b's drive is not measured
  EXPECT_EQ(check(checkB, {{"card", "C-1"}, {"other", "C-2"}}),
            "{\n\t\"card\": \"failed\",\n\t\"other\": \"passed\"\n}");

  // Each record, its components, store, drive size and upload hold their own
  // check alone.
  EXPECT_EQ(getProductInfoComponentParam(*a.info.current(), "card", "serial_number"), "C-1");
  EXPECT_EQ(getProductInfoComponentParam(*a.info.current(), "other", "serial_number"), "");
  EXPECT_EQ(getProductInfoComponentParam(*b.info.current(), "other", "serial_number"), "C-2");
  EXPECT_EQ(getProductInfoComponentParam(*b.info.current(), "card", "serial_number"), "");
  EXPECT_EQ(a.components.getComponentParam("P", "A", "card", "serial_number"), "C-1");
  EXPECT_FALSE(a.components.getComponent("P", "A", "other"));
  EXPECT_FALSE(b.components.getComponent("P", "A", "card"));
  EXPECT_EQ(a.actualParams.records().size(), 2u);  // the card's serial number and the drive's size
  ASSERT_EQ(b.actualParams.records().size(), 1u);
  EXPECT_EQ(b.actualParams.records()[0].ParamValue, "C-2");
  EXPECT_EQ(a.driveSize.get(), "119 Gb");
  EXPECT_EQ(b.driveSize.get(), "");
  EXPECT_EQ(a.uploader.lastSent(), sentA);
  EXPECT_NE(b.uploader.lastSent().find("\"C-2\""), std::string::npos);
  EXPECT_EQ(b.uploader.lastSent().find("\"C-1\""), std::string::npos);
}

}  // namespace
}  // namespace act
