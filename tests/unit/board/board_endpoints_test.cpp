/*
 * Calls the board's route handlers and the ILM status tick directly, without a server, and checks
 * the reply, the configuration store, the files in the working directory and the device info
 * state. The fixture's board belongs to a product that has none, so a handler that would command
 * it has to refuse, and the runner's empty command list shows that no port was set up. The ILM
 * tests build on the same fixture: they move the test clock forward and run single ticks by hand,
 * so each limit is met to the second.
 */
#include "board/board_endpoints.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "board/device_info.h"
#include "board/ilm_status.h"
#include "board_test_env.h"
#include "lighting/lighting_state.h"
#include "lighting/pipeline_config.h"
#include "platform/workdir_files.h"
#include "testing/quiet_board.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

using testing::readText;
using testing::writeText;

class BoardEndpointsTest : public testing::BoardTest {
 protected:
  // Declared first, so it exists before the store and the board and outlives them; relative names
  // such as "pipeline-config.json" resolve inside it.
  testing::TempWorkdir workdir;
  PipelineConfigStore config;
  // Out of service: the product has no board.
  Board board{testing::quietBoardHooks([] { return false; })};
};

// A good body is a full replacement, not a merge: "auto" and 80 set beforehand fall back to "" and
// 0 because the body does not name them. A bad body leaves both the store and the file as they
// were.
TEST_F(BoardEndpointsTest, SetConfigReplacesWholeConfigurationOnlyAfterAGoodBody) {
  PipelineConfig before;
  before.LedMode = "auto";
  before.Led1Intensity = 80;
  config.set(before);
  // Text that no save would produce, so the comparison below proves the file was rewritten.
  writeText("pipeline-config.json", "old");

  // Two results come back, the returned status and this one; both must be good before the store
  // and the file are compared.
  Status saved;
  ASSERT_TRUE(applyPipelineConfigBody(config, R"({"trigger_mode":"rising","latitude":48.5,"led1_on":true})", &saved).ok());
  ASSERT_TRUE(saved.ok());
  PipelineConfig now = config.get();
  EXPECT_EQ(now.TriggerMode, "rising");
  EXPECT_EQ(now.LedMode, "");  // absent: empty, not kept
  EXPECT_EQ(now.Latitude, 48.5);
  EXPECT_TRUE(now.Led1On);
  EXPECT_EQ(now.Led1Intensity, 0);
  // Compared byte for byte: tabs, key order and no newline at the end. The body named three keys,
  // yet all thirteen are written, the other ten with their empty values.
  EXPECT_EQ(readText("pipeline-config.json"),
            "{\n\t\"trigger_mode\": \"rising\",\n\t\"led_mode\": \"\",\n\t\"latitude\": 48.5,\n\t\"longitude\": 0,\n"
            "\t\"sunrise_offset\": 0,\n\t\"sunset_offset\": 0,\n\t\"ilm_intensity\": 0,\n\t\"led_intensity\": 0,\n"
            "\t\"led1_on\": true,\n\t\"led1_af\": false,\n\t\"led1_intensity\": 0,\n\t\"led_mi\": false,\n"
            "\t\"ilm_status_enabled\": false\n}");

  // In turn: empty, cut short, a wrong type after a valid key, an array instead of an object, and
  // text after a complete object. The third and fifth carry a valid led_mode "on", so LedMode
  // staying "" shows that nothing is applied piece by piece.
  for (const char* body : {"", "{", R"({"led_mode":"on","latitude":"north"})", "[1]", R"({"led_mode":"on"} x)"}) {
    const std::string fileBefore = readText("pipeline-config.json");
    Request request;
    request.body = body;
    Response response;
    OnDruv6SetConfig(board, config, request, response);
    // The board is out of service here too, so a 400 instead of a 503 means the body is judged
    // first.
    EXPECT_EQ(response.status, 400) << body;
    EXPECT_TRUE(response.body.starts_with("invalid pipeline configuration, nothing changed: ")) << response.body;
    EXPECT_EQ(config.get().LedMode, "") << body;
    EXPECT_EQ(config.get().TriggerMode, "rising") << body;
    EXPECT_EQ(readText("pipeline-config.json"), fileBefore) << body;
  }
}

// A configuration the file does not take is not put in effect either: 507
// with why, and the one in effect stays what the file holds.
TEST_F(BoardEndpointsTest, SetConfigTheFileDoesNotTakeChangesNothing) {
  PipelineConfig before;
  before.LedMode = "auto";
  config.set(before);
  std::filesystem::create_directory("pipeline-config.json");  // a rename cannot replace it
  Request request;
  request.body = R"({"led_mode": "on"})";
  Response response;
  OnDruv6SetConfig(board, config, request, response);
  // A failed save takes precedence over the 503 that an out-of-service board would otherwise give.
  EXPECT_EQ(response.status, 507);
  // A search backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(response.body.rfind("Not saved: ", 0), 0u) << response.body;
  EXPECT_EQ(config.get().LedMode, "auto");
}

TEST_F(BoardEndpointsTest, JsonReplies) {
  Response firmware;
  OnDruv6GetFirmware(board, Request{}, firmware);  // not read yet
  // The flag is the quoted string "false", not a JSON boolean; clients see the same form in the
  // ILM reply below.
  EXPECT_EQ(firmware.body, "{\n\t\"druv6firmware\": \"\",\n\t\"in_service\": \"false\"\n}");

  board.deviceInfo().lastDeviceInfo.set("ILM <1>");
  Response ilm;
  OnDruv6GetIlmStatus(board, Request{}, ilm);
  EXPECT_EQ(ilm.body, "{\n\t\"device_info\": \"ILM \\u003c1\\u003e\",\n\t\"ready\": \"false\",\n\t\"status\": \"true\"\n}");
}

// While the board is out of service (held by a station, or none in the
// product), the routes that command it say so and send nothing; set-config
// still keeps the configuration; the routes that only read still answer.
TEST_F(BoardEndpointsTest, CommandRoutesAnswer503WhileTheBoardIsOutOfService) {
  using Route = std::function<void(Board&, const Request&, Response&)>;
  // Binds the store, which gives set-config the same signature as the other handlers and lets one
  // loop run them all.
  auto setConfig = [this](Board& b, const Request& request, Response& response) {
    OnDruv6SetConfig(b, config, request, response);
  };
  const std::pair<Route, const char*> routes[] = {{setConfig, "set-config"},
                                                  {OnDruv6UpdateFirmware, "update-firmware"},
                                                  {OnDruv6OpenRelay, "open-relay"},
                                                  {OnDruv6SendWiegand, "send-wiegand"}};
  writeText("pipeline-config.json", "old");
  {
    // Held until the end of this block. The name given here turns up in the replies, and once the
    // lease ends the reason changes to the missing board.
    BoardLease lease = board.take("the relay test");
    for (const auto& [route, name] : routes) {
      Request request;
      request.body = R"({"led_mode": "on"})";
      request.query = {{"code", "101"}};
      Response response;
      route(board, request, response);
      EXPECT_EQ(response.status, 503) << name;
      EXPECT_EQ(response.contentType, "text/plain; charset=utf-8") << name;
      EXPECT_TRUE(response.body.starts_with("the I/O board is held by the relay test, so nothing was sent"))
          << response.body;
    }
    // The 503 concerns the board only: by then the new configuration is already in the store and
    // in the file.
    EXPECT_EQ(config.get().LedMode, "on");
    EXPECT_NE(readText("pipeline-config.json").find("\"led_mode\": \"on\""), std::string::npos);
    Response firmware;
    OnDruv6GetFirmware(board, Request{}, firmware);
    EXPECT_EQ(firmware.status, 200);
  }
  // Given back to a product without a board: still nothing is sent, and the reply says why.
  Response response;
  OnDruv6OpenRelay(board, Request{}, response);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, "this product has no I/O board, so nothing was sent to it; try again once it is in service");
  // Covers the whole test, the time under the lease as well as the time after it.
  EXPECT_TRUE(runner.lines().empty());
}

// With no firmware part the handler answers 200 and an empty body, not 503, so the upload is
// looked at before the state of the board.
TEST_F(BoardEndpointsTest, UpdateWithoutFirmwareFileRepliesEmpty) {
  Request request;
  request.headers = {{"Content-Type", "multipart/form-data; boundary=x"}};
  request.files = {{"other", "DRUV6_V1.bin", "/nonexistent", ""}};
  Response response;
  OnDruv6UpdateFirmware(board, request, response);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(runner.lines().empty());
}

// The ILM status task's tick: the poll is on and the board in service.
class IlmStatusTest : public BoardEndpointsTest {
 protected:
  // Silence is measured from the clock's present time. The file gets a text that memory does not
  // hold, so a test can tell when the file was read.
  void SetUp() override {
    BoardEndpointsTest::SetUp();
    PipelineConfig c;
    c.IlmStatusEnabled = true;
    config.set(c);
    deviceInfo.lastDeviceInfoTime = clock.now();
    writeText(kDeviceInfoFile, "ILM FILE");
  }
  // A tick with the board in service; counts the device info requests.
  void tick() {
    ilmStatusTick(config, true, deviceInfo, lighting, [this] { ++requests; });
  }
  DeviceInfoState deviceInfo;
  LightingState lighting;
  int requests = 0;
};

// The limit itself still counts as present: at exactly 5:00 of silence nothing is dropped, at 5:01
// the status goes and, by day, the file with it.
TEST_F(IlmStatusTest, FirstLimitIsFiveMinutesThenDaytimeRemovesTheFile) {
  lighting.isNight = false;
  clock.sleepFor(std::chrono::minutes(5));
  tick();
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(deviceInfo.deviceInfoReceived);
  EXPECT_TRUE(deviceInfo.ilmStatus);
  EXPECT_TRUE(std::filesystem::exists(kDeviceInfoFile));

  clock.sleepFor(std::chrono::seconds(1));
  tick();
  EXPECT_FALSE(deviceInfo.ilmStatus);
  EXPECT_FALSE(std::filesystem::exists(kDeviceInfoFile));
}

// Six minutes is past the first limit, but at night an existing file is enough: the status stays
// and the file's text is loaded into memory.
TEST_F(IlmStatusTest, AtNightTheFileKeepsTheIlluminatorPresent) {
  lighting.isNight = true;
  clock.sleepFor(std::chrono::minutes(6));
  tick();
  EXPECT_TRUE(deviceInfo.ilmStatus);
  EXPECT_EQ(deviceInfo.lastDeviceInfo.get(), "ILM FILE");
}

TEST_F(IlmStatusTest, AfterADeviceInfoTheLimitIsAnHour) {
  lighting.isNight = false;
  // A device info line clears this flag; cleared, it lengthens the limit from five minutes to an
  // hour.
  deviceInfo.deviceInfoFirstCheck = false;
  clock.sleepFor(std::chrono::minutes(59));
  tick();
  EXPECT_TRUE(deviceInfo.ilmStatus);
  // The silence adds up, 59 + 2 = 61 minutes, because a tick does not move lastDeviceInfoTime.
  clock.sleepFor(std::chrono::minutes(2));
  tick();
  EXPECT_FALSE(deviceInfo.ilmStatus);
}

// A default configuration has the poll off. Ninety minutes exceeds both limits, so only the switch
// can explain that nothing changed.
TEST_F(IlmStatusTest, PollSwitchedOffChangesNothing) {
  config.set(PipelineConfig{});
  lighting.isNight = false;
  clock.sleepFor(std::chrono::minutes(90));
  tick();
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(deviceInfo.deviceInfoReceived);
  EXPECT_TRUE(deviceInfo.ilmStatus);
  EXPECT_TRUE(std::filesystem::exists(kDeviceInfoFile));
}

}  // namespace
}  // namespace act
