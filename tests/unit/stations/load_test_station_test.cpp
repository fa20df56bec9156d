#include "stations/load_test_station.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <thread>

#include "stations/decimal_text.h"
#include "stations/load_test_routes.h"
#include "stations/verdict_update.h"
#include "station_fixture.h"
#include "testing/eventually.h"

namespace act {
namespace {

using namespace std::chrono_literals;

TEST(LoadTestTime, HoursMinutesSecondsAtLeastTwoDigitsEach) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00"},      {59, "00:00:59"},     {60, "00:01:00"},       {600, "00:10:00"},
      {3599, "00:59:59"},   {7384, "02:03:04"},   {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(timeToString(seconds), text) << seconds;
}

TEST(DecimalText, OneTrailingLineFeedAndDigitsOnly) {
  const std::pair<const char*, int64_t> good[] = {{"45500\n", 45500}, {"45500", 45500}, {"-1000", -1000}, {"+7", 7}};
  for (const auto& [text, value] : good) {
    int64_t v = 0;
    EXPECT_TRUE(parseDecimal(text, &v).ok()) << text;
    EXPECT_EQ(v, value) << text;
  }
  for (const char* text : {"", "\n", "45500\n\n", "45.5", "abc", " 1", "1 ", "+-1", "99999999999999999999"}) {
    int64_t v = 5;
    EXPECT_FALSE(parseDecimal(text, &v).ok()) << text;
    EXPECT_EQ(v, 0) << text;
  }
}

class LoadTestStationTest : public testing::StationTest {
 protected:
  void zones(const char* ao, const char* cpu, const char* gpu) {
    const std::string prefix = env().paths.thermalZonePrefix;
    const char* texts[] = {ao, cpu, gpu};
    for (int i = 0; i < 3; ++i) {
      const std::string path = prefix + std::to_string(i) + "/temp";
      if (texts[i] == nullptr) {
        files.erase(path);
      } else {
        files.set(path, texts[i]);
      }
    }
  }
  std::string status() {
    std::string s;
    station.pollReply(&s);
    return s;
  }
  std::string reply() {
    std::string s;
    return station.pollReply(&s);
  }

  testing::TestHistory history{info};
  LoadTestStation station{history, info, stations};
};

// Outside a run the monitor samples only for kWatchedWindow after a poll,
// then sleeps until the next poll or run; a run keeps it sampling to the end.
TEST_F(LoadTestStationTest, MonitorSamplesWhileWatchedOrRunningOnly) {
  testing::FakeClock passing;  // each 1 s pause passes at once, moving the time on
  Env e = env();
  e.clock = &passing;
  setEnv(&e);
  zones("40000", "41000", "42000");
  station.start();
  const size_t zonesRead = 3;
  EXPECT_EQ(files.readCount(), zonesRead);  // the start's own sample, then asleep
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(files.readCount(), zonesRead);

  station.watched();  // a sample at once, then one a second for the window
  const size_t watchedReads = zonesRead * (2 + kWatchedWindow.count());
  ASSERT_TRUE(testing::eventually([&] { return files.readCount() == watchedReads; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(files.readCount(), watchedReads);

  station.startTest();  // no poll: the run wakes it and is sampled to its end
  ASSERT_TRUE(testing::eventually([&] { return status() == "passed"; }));
  station.shutdown();
}

TEST_F(LoadTestStationTest, CycleWithoutRunUpdatesOnlyTheLiveValues) {
  zones("45500\n", "45500", nullptr);
  station.monitorCycle();
  // A zone that cannot be read shows 0 and is listed as unreadable.
  EXPECT_EQ(reply(),
            "{\n\t\"remainingTime\": \"\",\n\t\"tempAO\": 45.5,\n\t\"tempCPU\": 45.5,\n\t\"tempGPU\": 0,\n"
            "\t\"status\": \"\",\n\t\"unreadable\": [\n\t\t\"tempGPU\"\n\t],\n\t\"failedZone\": \"\",\n"
            "\t\"failedTemp\": 0,\n\t\"historyError\": \"\",\n\t\"saveError\": \"\"\n}");
  EXPECT_EQ(stations.loadTest().TempAO, 0);
  EXPECT_EQ(stations.loadTest().HighestTemp, 0);

  zones("x", "42000\n", "-3000");  // a zone that does not parse, likewise
  station.monitorCycle();
  EXPECT_EQ(reply(),
            "{\n\t\"remainingTime\": \"\",\n\t\"tempAO\": 0,\n\t\"tempCPU\": 42,\n\t\"tempGPU\": -3,\n"
            "\t\"status\": \"\",\n\t\"unreadable\": [\n\t\t\"tempAO\"\n\t],\n\t\"failedZone\": \"\",\n"
            "\t\"failedTemp\": 0,\n\t\"historyError\": \"\",\n\t\"saveError\": \"\"\n}");

  zones("1000", "2000", "3000");
  station.monitorCycle();
  EXPECT_NE(reply().find("\"unreadable\": []"), std::string::npos) << reply();
}

TEST_F(LoadTestStationTest, ZoneThatCannotBeReadFailsTheRun) {
  for (const char* broken : {"missing", "garbage"}) {
    station.startTest();
    zones("40000", broken == std::string("missing") ? nullptr : "4o000", "40000");
    clock.advance(600s);  // even at the end time: no pass without every zone
    station.monitorCycle();
    EXPECT_EQ(status(), "failed") << broken;
    EXPECT_EQ(stations.loadTest().Status, "failed") << broken;
    EXPECT_TRUE(commands.started.back().process->killed) << broken;
    EXPECT_NE(reply().find("\"unreadable\": [\n\t\t\"tempCPU\"\n\t],\n\t\"failedZone\": \"tempCPU\""),
              std::string::npos)
        << reply();
    // The run names the unreadable zone as such; the others as they were read.
    std::vector<act::Run> runs;
    ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 1, &runs).ok());
    std::vector<std::string> values;
    for (const RunValue& v : runs[0].values) values.push_back(v.name + "=" + v.measured + " " + v.verdict);
    EXPECT_EQ(values, (std::vector<std::string>{"duration=600 ", "highest tempAO=40 passed",
                                                "highest tempCPU=unreadable failed", "highest tempGPU=40 passed",
                                                "failing zone=tempCPU (unreadable) failed"}))
        << broken;
  }
}

// The failing zone and its temperature are named, and the run's samples are
// kept for a page opened during the run; a new run starts them afresh.
TEST_F(LoadTestStationTest, FailureNamesTheZoneAndSamplesAreKept) {
  station.startTest();
  zones("40000", "45000", "50000");
  station.monitorCycle();
  zones("41000", "80500", "81250");
  station.monitorCycle();
  std::string s;
  const std::string text = station.pollReply(&s, true);
  EXPECT_NE(text.find("\"failedZone\": \"tempGPU\",\n\t\"failedTemp\": 81.25,\n\t\"historyError\": \"\",\n"
                      "\t\"saveError\": \"\",\n\t\"samples\": [\n"
                      "\t\t[\n\t\t\t40,\n\t\t\t45,\n\t\t\t50\n\t\t],\n\t\t[\n\t\t\t41,\n\t\t\t80.5,\n\t\t\t81.25\n\t\t]\n\t]"),
            std::string::npos)
      << text;
  EXPECT_EQ(reply().find("samples"), std::string::npos) << "only when asked for";

  station.startTest();
  EXPECT_NE(station.pollReply(&s, true).find("\"failedTemp\": 0,\n\t\"historyError\": \"\",\n\t\"saveError\": \"\",\n\t\"samples\": []"),
            std::string::npos)
      << station.pollReply(&s, true);
}

// Each run is in the history from its start: a sample every 10 s while it
// goes, then its values with its verdict.
// A result the product info does not take (here: product/ is a file) is
// not shown as saved: the poll says why and the menu stays as it was.
TEST_F(LoadTestStationTest, ResultTheFileDoesNotTakeIsNotShownAsSaved) {
  zones("40000", "45000", "50000");
  ASSERT_TRUE(station.startTest().ok());
  clock.advance(600s);
  station.monitorCycle();
  ASSERT_EQ(status(), "passed");
  std::filesystem::remove_all("product");
  testing::writeText("product", "");
  Request request;
  Response response;
  onLoadPollStatus(station, context, request, response);
  EXPECT_NE(response.body.find("\"saveError\": \"open product/productinfo.json"), std::string::npos) << response.body;
  EXPECT_NE(menuClass("jetson_load"), "menu-item-passed");
}

TEST_F(LoadTestStationTest, RunIsRecordedFromStartToVerdict) {
  Request request;
  request.headers = {{"X-Operator-Name", "Kim"}};
  zones("40000", "45000", "50000");
  ASSERT_TRUE(station.startTest(&request).ok());
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, kRunning);
  for (int second = 0; second < 25; ++second) {
    if (second == 12) zones("41000", "79500", "52000");
    station.monitorCycle();
    clock.advance(1s);
  }
  clock.advance(600s);
  station.monitorCycle();
  ASSERT_EQ(status(), "passed");
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  const act::Run& run = runs.at(0);
  EXPECT_EQ(run.kind, RunKind::LoadTest);
  EXPECT_EQ(run.station, "jetson_load");
  EXPECT_EQ(run.outcome, "passed");
  EXPECT_EQ(run.operatorName, "Kim");
  ASSERT_EQ(run.evidence.size(), 4u);  // at 0, 10, 20 s and the last cycle, 600 s later
  EXPECT_EQ(run.evidence[0].value, "tempAO 40, tempCPU 45, tempGPU 50");
  EXPECT_EQ(run.evidence[1].atMs - run.evidence[0].atMs, 10000);
  ASSERT_EQ(run.values.size(), 4u);
  EXPECT_EQ(run.values[0].name, "duration");
  EXPECT_EQ(run.values[0].expected, "600");
  EXPECT_EQ(run.values[2].name, "highest tempCPU");
  EXPECT_EQ(run.values[2].measured, "79.5");
  EXPECT_EQ(run.values[2].expected, "at most 80");
  EXPECT_EQ(run.values[2].verdict, "passed");
}

// A run the history cannot record does not start.
TEST_F(LoadTestStationTest, RunThatCannotBeRecordedDoesNotStart) {
  History unavailable("/nonexistent-folder/history.db", {}, info);
  LoadTestStation unrecorded(unavailable, info, stations);
  const Status refusal = unrecorded.startTest();
  EXPECT_EQ(refusal.code(), StatusCode::kIoError);
  EXPECT_TRUE(commands.started.empty());
  std::string s;
  unrecorded.pollReply(&s);
  EXPECT_EQ(s, "");
}

TEST_F(LoadTestStationTest, StartRunsBothStressProgramsAndTheTimeRunsDown) {
  station.startTest();
  ASSERT_EQ(commands.started.size(), 2u);
  EXPECT_EQ(commands.started[0].argv, (std::vector<std::string>{"stress-ng", "--matrix", "0", "-t", "600"}));
  EXPECT_EQ(commands.started[0].workdir, "");
  EXPECT_EQ(commands.started[1].argv, (std::vector<std::string>{"./gputest", "600"}));
  EXPECT_EQ(commands.started[1].workdir, "./gputest");
  EXPECT_EQ(status(), "started");
  EXPECT_EQ(stations.loadTest().Status, "started");

  zones("80000", "79000", "40000");  // exactly the maximum does not fail
  clock.advance(1500ms);
  station.monitorCycle();
  EXPECT_EQ(status(), "started");
  EXPECT_NE(reply().find("\"remainingTime\": \"00:09:58\""), std::string::npos);  // the fraction is cut off
  const LoadTest record = stations.loadTest();
  EXPECT_EQ(record.TempAO, 80);
  EXPECT_EQ(record.TempCPU, 79);
  EXPECT_EQ(record.HighestTemp, 80);

  clock.advance(600s);
  station.monitorCycle();
  EXPECT_EQ(status(), "passed");
  EXPECT_EQ(stations.loadTest().Status, "passed");
  EXPECT_NE(reply().find("\"remainingTime\": \"00:00:00\""), std::string::npos);
  EXPECT_TRUE(commands.started[0].process->killed);
  EXPECT_TRUE(commands.started[1].process->killed);
}

TEST_F(LoadTestStationTest, SampleAboveTheMaximumFailsAtOnce) {
  station.startTest();
  zones("40000", "80500\n", "40000");
  station.monitorCycle();
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(stations.loadTest().Status, "failed");
  EXPECT_EQ(stations.loadTest().HighestTemp, 80.5f);
  EXPECT_TRUE(commands.started[0].process->killed);

  // Later cycles keep the verdict; only the live values move.
  zones("90000", "90000", "90000");
  station.monitorCycle();
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(stations.loadTest().HighestTemp, 80.5f);
}

TEST_F(LoadTestStationTest, EndTimeWithASampleAboveTheMaximumFails) {
  station.startTest();
  zones("81000", "40000", "40000");
  clock.advance(600s);
  station.monitorCycle();
  EXPECT_EQ(status(), "failed");
}

TEST_F(LoadTestStationTest, SecondRequestStopsTheRunWithoutResult) {
  station.startTest();
  station.startTest();
  EXPECT_EQ(status(), "stopped");
  EXPECT_EQ(stations.loadTest().Status, "stopped");
  EXPECT_EQ(commands.started.size(), 2u);
  EXPECT_TRUE(commands.started[0].process->killed);
  EXPECT_TRUE(commands.started[1].process->killed);

  // Stopped runs take no more samples into the record.
  zones("90000", "90000", "90000");
  station.monitorCycle();
  EXPECT_EQ(status(), "stopped");
  EXPECT_EQ(stations.loadTest().TempAO, 0);
}

TEST_F(LoadTestStationTest, HighestTemperatureStartsAfreshEachRun) {
  station.startTest();
  zones("70000", "60000", "50000");
  station.monitorCycle();
  station.stopTest();
  station.startTest();
  EXPECT_EQ(stations.loadTest().HighestTemp, 0);
  zones("-5000", "-2000", "-9000");  // the run's own first samples count, also below 0
  station.monitorCycle();
  EXPECT_EQ(stations.loadTest().HighestTemp, -2);
  zones("40000", "41000", "40000");
  station.monitorCycle();
  EXPECT_EQ(stations.loadTest().HighestTemp, 41);
  EXPECT_EQ(stations.loadTest().TempAO, 40);
}

TEST_F(LoadTestStationTest, ProgramThatCannotStartChangesNothing) {
  station.stopTest();  // "stopped", as after start-up
  commands.missing = {"./gputest"};
  station.startTest();
  ASSERT_EQ(commands.started.size(), 1u);
  EXPECT_TRUE(commands.started[0].process->killed);  // no stress program is left running
  EXPECT_EQ(status(), "stopped");

  commands.missing = {"stress-ng"};
  station.startTest();
  EXPECT_EQ(commands.started.size(), 1u);
  EXPECT_EQ(status(), "stopped");
  EXPECT_EQ(stations.loadTest().Status, "stopped");
}

// No run starts on a device that is not activated, and a run going when the
// device is deactivated ends "stopped" at the next cycle, even at its end time.
TEST_F(LoadTestStationTest, RunNeedsAnActivatedDevice) {
  const auto activate = [this](bool on) {
    info.update([&](ProductInfo& record) {
      record.Components = on ? std::optional(std::vector<OrderedObject>{}) : std::nullopt;
    });
  };
  activate(false);
  station.stopTest();
  const Status refusal = station.startTest();
  EXPECT_EQ(refusal.code(), StatusCode::kInvalidInput);
  EXPECT_EQ(refusal.message(), kNotActivated);
  EXPECT_TRUE(commands.started.empty());
  EXPECT_EQ(status(), "stopped");

  activate(true);
  EXPECT_TRUE(station.startTest().ok());
  EXPECT_EQ(status(), "started");
  activate(false);
  zones("40000", "40000", "40000");
  clock.advance(600s);
  station.monitorCycle();
  EXPECT_EQ(status(), "stopped");
  EXPECT_EQ(stations.loadTest().Status, "stopped");
  EXPECT_TRUE(commands.started[0].process->killed);
  // The refused start left no run; the one ended by the deactivation is closed.
  std::vector<act::Run> runs;
  ASSERT_TRUE(history.store()->batch({}, INT64_MAX, 10, &runs).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].outcome, "stopped");
}

}  // namespace
}  // namespace act
