#include "stations/trigger_input_station.h"

#include <gtest/gtest.h>

#include <thread>

#include "station_fixture.h"
#include "testing/eventually.h"

namespace act {
namespace {

using namespace std::chrono_literals;

class TriggerInputStationTest : public testing::StationTest {
 protected:
  const std::string valueFile = "/sys/class/gpio/gpio216/value";

  // Waits (bounded) until the value file was read n times.
  bool waitForSamples(size_t n) {
    return testing::eventually([&] { return files.readCount() >= n; });
  }
  std::vector<std::string> shellLines() {
    std::lock_guard<std::mutex> lock(commands.mutex);
    std::vector<std::string> lines;
    for (const auto& s : commands.started) lines.push_back(s.argv.size() == 3 ? s.argv[2] : "?");
    return lines;
  }
};

TEST_F(TriggerInputStationTest, SampleFollowsTheValueFile) {
  TriggerInputStation station;
  const std::pair<const char*, bool> cases[] = {{"1\n", true}, {"0\n", false}, {"1", true}, {"junk", false}};
  for (const auto& [text, level] : cases) {
    files.set(valueFile, text);
    station.sample();
    EXPECT_EQ(station.status(), level) << text;
  }
  station.sample();  // stays true only while the file says so
  files.set(valueFile, "1\n");
  station.sample();
  files.erase(valueFile);
  station.sample();
  EXPECT_FALSE(station.status());
}

// "passed" needs both levels read in the session; an unreadable value is no level.
TEST_F(TriggerInputStationTest, EvidenceIsBothLevelsReadSinceTheLoad) {
  TriggerInputStation station;
  const std::pair<const char*, const char*> steps[] = {
      {"junk", "input active and inactive since"}, {"1\n", "input inactive since"}, {"0\n", nullptr}};
  for (const auto& [text, missing] : steps) {
    files.set(valueFile, text);
    station.sample();
    if (missing == nullptr) {
      EXPECT_EQ(station.missingEvidence(), "") << text;
    } else {
      EXPECT_NE(station.missingEvidence().find(missing), std::string::npos) << station.missingEvidence();
    }
  }
  ASSERT_EQ(station.evidence()->facts().size(), 2u);
  EXPECT_EQ(station.evidence()->facts()[0].what, kFactInputHigh);

  // A load starts a session: what was read before does not count.
  station.load();
  ASSERT_TRUE(waitForSamples(4));
  EXPECT_NE(station.missingEvidence().find("input active since"), std::string::npos) << station.missingEvidence();
  station.unload();
}

TEST_F(TriggerInputStationTest, LoadRunsTheSysfsCommandsAndOneSamplingTaskOnly) {
  TriggerInputStation station;
  files.set(valueFile, "1\n");
  station.load();
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{1s}));  // between export and direction
  EXPECT_EQ(shellLines(), (std::vector<std::string>{"echo 216 >/sys/class/gpio/export",
                                                    "echo in > /sys/class/gpio/gpio216/direction"}));
  ASSERT_TRUE(waitForSamples(1));
  EXPECT_TRUE(station.status());

  // The fake clock holds the sampling task in its pause: a second task would sample again at once.
  station.load();
  EXPECT_TRUE(station.started());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(files.readCount(), 1u);

  files.set(valueFile, "0\n");
  station.unload();
  EXPECT_FALSE(station.started());
  EXPECT_EQ(shellLines().back(), "echo 216 >/sys/class/gpio/unexport");
  EXPECT_TRUE(station.status());  // the last sample stays after the unload

  // A load after the unload samples anew.
  station.load();
  ASSERT_TRUE(waitForSamples(2));
  EXPECT_TRUE(testing::eventually([&] { return !station.status(); }));
  station.unload();
}

TEST_F(TriggerInputStationTest, LoadTasksRunInTurnAndEndWithTheStation) {
  files.set(valueFile, "1\n");
  {
    TriggerInputStation station;
    station.startLoad();
    station.startLoad();
    station.shutdown();  // waits for both loads, then ends the sampling task
    EXPECT_FALSE(station.started());
  }  // a task still running now would use the destroyed station
  EXPECT_EQ(shellLines(), (std::vector<std::string>{"echo 216 >/sys/class/gpio/export",
                                                    "echo in > /sys/class/gpio/gpio216/direction",
                                                    "echo 216 >/sys/class/gpio/export",
                                                    "echo in > /sys/class/gpio/gpio216/direction"}));
}

TEST_F(TriggerInputStationTest, CommandsFollowTheGpioRoot) {
  Env e = env();
  e.paths.gpioRoot = "/tmp/gpio";
  setEnv(&e);
  TriggerInputStation station;
  station.unload();
  files.set("/tmp/gpio/gpio216/value", "1");
  station.sample();
  EXPECT_TRUE(station.status());
  EXPECT_EQ(shellLines(), (std::vector<std::string>{"echo 216 >/tmp/gpio/unexport"}));
}

}  // namespace
}  // namespace act
