// Two sets of the records main builds (product info, catalog, station
// records, templates, pipeline configuration, activation state), side by side in one process: what the
// handlers do through one set never shows in the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "activation/activate.h"
#include "activation/activation_context.h"
#include "app/app_shell.h"
#include "app/station_verdicts.h"
#include "board/board_endpoints.h"
#include "lighting/pipeline_config.h"
#include "productdata/fixture.h"
#include "stations/strobe_output_station.h"
#include "stations/video_station.h"
#include "testing/quiet_board.h"
#include "testing/test_history.h"

namespace act {
namespace {

using testing::writeText;

// One service's records and the contexts its handlers are given; its
// templates mark every page with `mark`. Its product is activated.
struct RecordSet {
  explicit RecordSet(const std::string& mark) {
    const std::string folder = "templates-" + mark;
    std::filesystem::create_directory(folder);
    writeText(folder + "/menu.html", mark + "{{#MenuItems}}[{{URL}} {{Class}}]{{/MenuItems}}");
    writeText(folder + "/videotest.html", mark + ":{{URL}}");
    EXPECT_TRUE(templates.load(folder).ok());
    auto products = std::make_shared<Catalog>();
    products->products = {Product{"M", "PN", "A", "Camera", {}, {"strobe_output", "ov_video_test"}}};
    catalog.set(products);
    info.update([](ProductInfo& record) {
      record = ProductInfo{"M", "PN", "A", "Camera", "SN1", "", std::vector<OrderedObject>{}};
    });
  }

  ProductInfoStore info;
  CatalogStore catalog;
  ProductComponents components{catalog, info};
  ProductInfoUploader uploader{testing::kServer};
  StationStore stations;
  TemplateSet templates;
  PipelineConfigStore pipeline;
  ActivationState activation;
  AppShell shell{info, catalog, uploader, stations, templates};
  StationVerdicts verdicts{shell.menu()};
  ProductInfoSaver saver{info, uploader, stations};
  testing::TestHistory history{info};
  StationContext stationContext{shell, info, saver, verdicts, history, stations};
  ActivationContext activationContext{shell,   info,    catalog, components, saver, testing::kServer,
                                      history, {},      stations, activation};
};

class IndependentRecordsTest : public testing::ProductDataTest {
 protected:
  void SetUp() override {
    ProductDataTest::SetUp();
    http.reply = {200, R"({"return_code": "OK"})"};
  }

  using StationHandler = void (*)(StationContext& context, const Request& request, Response& response);
  static std::string page(StationHandler handler, StationContext& context, const std::string& query = "") {
    Request request;
    request.query = parseQuery(query);
    Response response;
    handler(context, request, response);
    return response.body;
  }
};

TEST_F(IndependentRecordsTest, HandlersOfOneSetLeaveTheOtherAlone) {
  RecordSet a("A"), b("B");
  a.shell.refreshMenu();
  b.shell.refreshMenu();

  // A verdict stored through one set: its record, menu and template; the
  // other keeps its own.
  EXPECT_EQ(page(onStrobeOutputUpdate, a.stationContext, "status=passed"),
            "A[product menu-item][strobe_output menu-item-passed][ov_video_test menu-item]");
  EXPECT_EQ(a.stations.status(Station::StrobeOutput), "passed");
  EXPECT_EQ(b.stations.status(Station::StrobeOutput), "");
  b.shell.refreshMenu();
  EXPECT_EQ(b.shell.menu().find("strobe_output")->Class, "menu-item");

  // Each video page shows its own set's camera address.
  a.stations.setVideoUrl(Station::OvVideo, "10.0.0.1");
  EXPECT_EQ(page(onOvVideoTest, a.stationContext), "A:10.0.0.1");
  EXPECT_EQ(page(onOvVideoTest, b.stationContext), "B:");

  // A configuration set through one store only.
  Status saved;
  ASSERT_TRUE(applyPipelineConfigBody(a.pipeline, R"({"led_mode": "on"})", &saved).ok() && saved.ok());
  EXPECT_EQ(a.pipeline.get().LedMode, "on");
  EXPECT_EQ(b.pipeline.get().LedMode, "");

  // A deactivation clears its own set's results and last activation only.
  a.activation.setActivated(true);
  a.activation.setLast(ActivationOutcome{});
  b.activation.setLast(ActivationOutcome{});
  b.stations.setStatus(Station::StrobeOutput, "failed");
  Board board{testing::quietBoardHooks([] { return false; })};
  Response deactivated;
  onDeactivate(board, a.activationContext, Request{}, deactivated);
  EXPECT_EQ(a.stations.status(Station::StrobeOutput), "");
  EXPECT_FALSE(a.activation.last().has_value());
  EXPECT_EQ(b.stations.status(Station::StrobeOutput), "failed");
  EXPECT_TRUE(b.activation.last().has_value());
  EXPECT_FALSE(a.info.activated());
  EXPECT_TRUE(b.info.activated());
  Response statusA, statusB;
  onActivateStatus(a.activationContext, Request{}, statusA);
  onActivateStatus(b.activationContext, Request{}, statusB);
  EXPECT_EQ(statusA.body, "{\n\t\"activated\": \"passed\"\n}");
  EXPECT_EQ(statusB.body, "{\n\t\"activated\": \"failed\"\n}");
}

}  // namespace
}  // namespace act
