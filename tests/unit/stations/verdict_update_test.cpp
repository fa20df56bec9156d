#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "productdata/qc_table.h"
#include "json/value.h"
#include "station_fixture.h"
#include "stations/strobe_output_station.h"
#include "stations/trigger_input_station.h"
#include "stations/verdict_update.h"
#include "stations/video_station.h"

namespace act {
namespace {

// Queries are written as they stand in a URL: "status=Passed+later" ends up stored as "Passed
// later".
Request withQuery(const std::string& query) {
  Request r;
  r.path = "/update";
  r.query = parseQuery(query);
  return r;
}

// Reads the status back from disk, not from memory. Each level that is absent gives its own
// bracketed text, so a failed comparison shows how far the lookup got; a file that does not parse
// also counts as "(no file)".
std::string savedStatus(const std::string& statusKey) {
  json::Value doc;
  if (!json::parse(testing::readText("product/productinfo.json"), &doc).ok()) return "(no file)";
  const json::Value* qcTests = doc.asObject().get("qc_tests");
  const json::Value* record = qcTests ? qcTests->asObject().get(statusKey) : nullptr;
  if (record == nullptr) return "(no key)";
  const json::Value* status = record->asObject().get("status");
  return status ? status->asString() : "(no status)";
}

// A station's update route as the route table calls it, here with the
// context alone.
using StationHandler = std::function<void(StationContext& context, const Request& request, Response& response)>;

// The stations' update routes, the trigger input's handed the proof the test
// sets (what the station's own session proves is its own test's).
class UpdateTest : public testing::StationTest {
 protected:
  const StationHandler onTriggerInputUpdate = [this](StationContext& c, const Request& q, Response& r) {
    updateStation(c, Station::TriggerInput, q, r, triggerInputProof);
  };
  VerdictProof triggerInputProof;
};

TEST_F(UpdateTest, VerdictIsStoredSavedAndColoursTheMenu) {
  struct Case {
    StationHandler handler;
    std::string query;
    Station station;
    // testKey names the menu item, statusKey the record under qc_tests in the saved file. They are
    // equal for trigger and strobe but differ for video: lpr_video_test against lpr_video_input.
    std::string testKey, statusKey;
  };
  // The last case puts the type first and in capitals: "LPR" is not exactly "lpr", so the verdict
  // goes to the OV station.
  const Case cases[] = {
      {onTriggerInputUpdate, "status=passed", Station::TriggerInput, "trigger_input", "trigger_input"},
      {onStrobeOutputUpdate, "status=failed", Station::StrobeOutput, "strobe_output", "strobe_output"},
      {onVideoUpdate, "status=passed&type=lpr", Station::LprVideo, "lpr_video_test", "lpr_video_input"},
      {onVideoUpdate, "type=LPR&status=failed", Station::OvVideo, "ov_video_test", "ov_video_input"},
  };
  for (const auto& c : cases) {
    Response response;
    c.handler(context, withQuery(c.query), response);
    const std::string status = c.query.find("passed") != std::string::npos ? "passed" : "failed";
    EXPECT_EQ(stations.status(c.station), status) << c.query;
    EXPECT_EQ(savedStatus(c.statusKey), status) << c.query;
    EXPECT_EQ(menuClass(c.testKey), "menu-item-" + status) << c.query;
    // The reply is the menu rendered anew through templates/menu.html, so it holds, for example,
    // "trigger_input=menu-item-passed;".
    EXPECT_NE(response.body.find(c.testKey + "=menu-item-" + status + ";"), std::string::npos) << response.body;
  }
  EXPECT_EQ(menuClass("lpr_video_test"), "menu-item-passed");  // the LPR verdict was not overwritten
}

// A verdict the history cannot keep (here: its folder is missing) is neither
// stored nor claimed: the page gets 507 with why.
TEST_F(UpdateTest, VerdictThatCannotBeRecordedIsNotStored) {
  History unavailable("/nonexistent-folder/history.db", {}, info);
  StationContext unrecorded{shell, info, saver, verdicts, unavailable, stations};
  Response response;
  onStrobeOutputUpdate(unrecorded, withQuery("status=passed"), response);
  EXPECT_EQ(response.status, 507);
  EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(response.body.rfind("Not recorded in the history (history: cannot open", 0), 0u) << response.body;
  EXPECT_EQ(stations.status(Station::StrobeOutput), "");
  EXPECT_NE(menuClass("strobe_output"), "menu-item-passed");
  EXPECT_EQ(savedStatus("strobe_output"), "(no file)");
}

// A verdict the file cannot take (here: product/ is a file) is not kept in
// memory either: 507 saying it was not saved, the earlier verdict in the
// record and the menu, and the run closed as failed with why.
TEST_F(UpdateTest, VerdictThatCannotBeSavedIsNotKept) {
  Response first, second;
  onStrobeOutputUpdate(context, withQuery("status=failed"), first);
  std::filesystem::remove_all("product");
  testing::writeText("product", "");
  onStrobeOutputUpdate(context, withQuery("status=passed"), second);
  EXPECT_EQ(second.status, 507);
  EXPECT_EQ(second.body.rfind("Not saved: ", 0), 0u) << second.body;
  EXPECT_NE(second.body.find("product/productinfo.json"), std::string::npos) << second.body;
  EXPECT_EQ(stations.status(Station::StrobeOutput), "failed");
  EXPECT_EQ(menuClass("strobe_output"), "menu-item-failed");
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].outcome, "failed");
  ASSERT_EQ(runs[0].steps.size(), 1u);
  EXPECT_EQ(runs[0].steps[0].outcome, "failed");
  EXPECT_NE(runs[0].steps[0].detail.find("product/productinfo.json"), std::string::npos) << runs[0].steps[0].detail;
}

// The run of a verdict names the station, the operator, the device and what
// the station's session observed.
TEST_F(UpdateTest, VerdictIsRecordedFirst) {
  const auto seenAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  clock.set(seenAt - std::chrono::seconds(5));
  auto session = std::make_shared<StationEvidence>(env().clock->now());
  clock.set(seenAt);
  session->note(kFactInputLow);
  clock.set(seenAt + std::chrono::seconds(2));
  session->note(kFactInputHigh);
  triggerInputProof.session = session;
  Request request = withQuery("status=failed");
  request.headers = {{"x-operator-name", "%20Ann%C3%A9e%0A%20"}};
  Response response;
  onTriggerInputUpdate(context, request, response);
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].kind, RunKind::Station);
  EXPECT_EQ(runs[0].station, "trigger_input");
  EXPECT_EQ(runs[0].outcome, "failed");
  EXPECT_EQ(runs[0].operatorName, "Ann\u00e9e");
  EXPECT_EQ(runs[0].device.serialNumber, "SN1");
  EXPECT_EQ(runs[0].startedMs, 1700000000123 - 5000);  // the session's start
  EXPECT_TRUE(runs[0].endedMs.has_value());
  ASSERT_EQ(runs[0].evidence.size(), 2u);
  EXPECT_EQ(runs[0].evidence[0].name, kFactInputLow);
  EXPECT_EQ(runs[0].evidence[0].atMs, 1700000000123);
  EXPECT_EQ(runs[0].evidence[1].name, kFactInputHigh);
}

// The trigger input's update route hands the station's own session: "passed"
// is refused until the session read the input both ways, then taken with
// those readings as the run's evidence.
TEST_F(UpdateTest, TriggerInputHandsItsOwnSession) {
  TriggerInputStation station;
  Response refused, taken;
  act::onTriggerInputUpdate(station, context, withQuery("status=passed"), refused);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, station.missingEvidence());
  EXPECT_NE(refused.body, "");
  for (const char* level : {"0\n", "1\n"}) {
    files.set("/sys/class/gpio/gpio216/value", level);
    station.sample();
  }
  act::onTriggerInputUpdate(station, context, withQuery("status=passed"), taken);
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(stations.status(Station::TriggerInput), "passed");
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].evidence.size(), 2u);
  EXPECT_EQ(runs[0].evidence[0].name, kFactInputLow);
  EXPECT_EQ(runs[0].evidence[1].name, kFactInputHigh);
}

// The first verdict colours the item; the second replaces the stored and saved text, yet the item
// keeps "menu-item-failed". The menu class can therefore differ from the stored status.
TEST_F(UpdateTest, OtherWordsAreStoredButLeaveTheMenuClass) {
  Response first, second;
  onStrobeOutputUpdate(context, withQuery("status=failed"), first);
  onStrobeOutputUpdate(context, withQuery("status=Passed+later"), second);
  EXPECT_EQ(stations.status(Station::StrobeOutput), "Passed later");
  EXPECT_EQ(savedStatus("strobe_output"), "Passed later");
  EXPECT_EQ(menuClass("strobe_output"), "menu-item-failed");
  EXPECT_NE(second.body.find("strobe_output=menu-item-failed;"), std::string::npos);
}

// A verdict the service cannot take is answered 409 with the reason in plain
// text, and nothing is stored, saved or coloured.
TEST_F(UpdateTest, RefusedVerdictsStoreNothing) {
  triggerInputProof.missing = "no level read";
  struct Case {
    bool activated;
    StationHandler handler;
    std::string query;
    Station station;
    int code;
    std::string body;  // the reason of a refusal
  };
  const Case cases[] = {
      {true, onTriggerInputUpdate, "status=passed", Station::TriggerInput, 409, "no level read"},
      {true, onTriggerInputUpdate, "status=failed", Station::TriggerInput, 200, ""},  // failed needs no evidence
      {true, onStrobeOutputUpdate, "status=passed", Station::StrobeOutput, 200, ""},  // the operator's eyes
      {false, onStrobeOutputUpdate, "status=failed", Station::StrobeOutput, 409, kNotActivated},
      {false, onVideoUpdate, "type=lpr&status=passed", Station::LprVideo, 409, kNotActivated},
      {false, onTriggerInputUpdate, "status=passed", Station::TriggerInput, 409, kNotActivated},
  };
  for (const auto& c : cases) {
    std::filesystem::remove("product/productinfo.json");
    stations.setStatus(c.station, "");
    info.update([&](ProductInfo& record) {
      record.Components = c.activated ? std::optional(std::vector<OrderedObject>{}) : std::nullopt;
    });
    shell.refreshMenu();
    Response response;
    c.handler(context, withQuery(c.query), response);
    EXPECT_EQ(response.status, c.code) << c.query;
    if (c.code == 200) continue;
    EXPECT_EQ(response.body, c.body) << c.query;
    EXPECT_EQ(response.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(stations.status(c.station), "") << c.query;
    EXPECT_FALSE(std::filesystem::exists("product/productinfo.json")) << c.query;
    EXPECT_EQ(menuClass(std::string(qcTest(c.station).testKey)), "menu-item") << c.query;
  }
  // Only the verdicts taken are in the history.
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  EXPECT_EQ(runs.size(), 2u);
}

// A station page shows the station's menu text and the verdict recorded for it.
TEST_F(UpdateTest, StationPageShowsTheRecordedVerdict) {
  testing::writeText("templates/strobeoutputtest.html",
                     "{{DisplayName}}|{{#Verdict}}{{Verdict}}{{/Verdict}}{{^Verdict}}none{{/Verdict}}|"
                     "{{#VerdictPassed}}P{{/VerdictPassed}}{{#VerdictFailed}}F{{/VerdictFailed}}");
  // SetUp loaded the templates before this page existed, so they are loaded again.
  ASSERT_TRUE(templates.load("templates").ok());
  ASSERT_TRUE(stations.readText(Station::StrobeOutput, R"({"display_name": "Strobe"})").ok());
  for (const auto& [status, shown] : std::vector<std::pair<std::string, std::string>>{
           {"", "Strobe|none|"}, {"passed", "Strobe|passed|P"}, {"failed", "Strobe|failed|F"}, {"later", "Strobe|later|"}}) {
    // Set directly, without an update handler, so neither evidence nor history matters here. A
    // word such as "later" is shown as text but sets neither the P nor the F section.
    stations.setStatus(Station::StrobeOutput, status);
    Response response;
    onStrobeOutputTest(context, Request{}, response);
    EXPECT_EQ(response.body, shown);
  }
}

TEST_F(UpdateTest, MissingOrEmptyStatusOrMissingTypeChangesNothing) {
  // An empty type would select the OV station, so "status=failed" without a type would show up as
  // a change of this "passed".
  stations.setStatus(Station::OvVideo, "passed");
  const std::pair<StationHandler, const char*> cases[] = {
      {onTriggerInputUpdate, ""},           {onTriggerInputUpdate, "status="},
      {onStrobeOutputUpdate, "other=passed"}, {onVideoUpdate, "status=failed"},
      {onVideoUpdate, "type=ov&status="},
  };
  for (const auto& [handler, query] : cases) {
    Response response;
    handler(context, withQuery(query), response);
    EXPECT_EQ(response.body, "") << query;
  }
  EXPECT_EQ(stations.status(Station::TriggerInput), "");
  EXPECT_EQ(stations.status(Station::OvVideo), "passed");
  EXPECT_FALSE(std::filesystem::exists("product/productinfo.json"));
}

TEST(VideoType, OnlyExactlyLprSelectsTheLprStation) {
  EXPECT_EQ(videoStationOfType("lpr"), Station::LprVideo);
  // Case and trailing blanks count, and whatever is not exactly "lpr", even an empty type, falls
  // to the OV station.
  for (const char* type : {"LPR", "Lpr", "", "ov", "lpr "}) EXPECT_EQ(videoStationOfType(type), Station::OvVideo) << type;
}

// Only a host address is linked and asked; anything else is shown as text,
// and its probe is refused with the reason, nothing sent.
TEST_F(UpdateTest, VideoStationsLinkAndAskOnlyAHostAddress) {
  testing::writeText("templates/videotest.html", "{{#Link}}link={{Href}}{{/Link}}{{#BadAddress}}text={{URL}}{{/BadAddress}}");
  ASSERT_TRUE(templates.load("templates").ok());
  const struct {
    std::string address, page;
  } cases[] = {
      {"10.0.0.2:8080", "link=http://10.0.0.2:8080/"},
      {"fe80::1", "link=http://[fe80::1]/"},
      {"127.0.0.1:8095/druv6/open-relay?", "text=127.0.0.1:8095/druv6/open-relay?"},
      {"javascript:alert(1)", "text=javascript:alert(1)"},
      {"", ""},
  };
  for (const auto& c : cases) {
    stations.setVideoUrl(Station::LprVideo, c.address);
    Response page;
    onLprVideoTest(context, withQuery(""), page);
    EXPECT_EQ(page.body, c.page) << c.address;

    http.calls.clear();
    Response probe;
    onVideoProbe(context, withQuery("type=lpr"), probe);
    if (c.page.rfind("link=", 0) == 0) {
      EXPECT_EQ(http.urls(), std::vector<std::string>{c.page.substr(5)});
      EXPECT_EQ(probe.status, 200) << c.address;
    } else {
      EXPECT_TRUE(http.calls.empty()) << c.address;
      EXPECT_EQ(probe.status, 400) << c.address;
      EXPECT_EQ(probe.contentType, "text/plain; charset=utf-8");
      EXPECT_EQ(probe.body, "\"" + c.address +
                                "\" is not a camera address (a host name or IP address with an optional port); "
                                "run the product check with the camera's address");
    }
  }
}

}  // namespace
}  // namespace act
