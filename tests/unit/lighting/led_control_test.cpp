#include "lighting/led_control.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_state.h"
#include "board/command_exchange.h"
#include "board/line_reader.h"
#include "board/output_mirrors.h"
#include "board/board_test_env.h"

namespace act {
namespace {

using lighting::CalendarDate;
using lighting::ClockTime;
using lighting::DayKind;
using lighting::SunTimes;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;
using Outputs = std::map<std::string, std::string>;

// A local time on a day without a daylight-saving change in either hemisphere.
std::chrono::system_clock::time_point localTime(const char* hhmmss) {
  std::tm tm{};
  EXPECT_EQ(std::sscanf(hhmmss, "%d:%d:%d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec), 3) << hhmmss;
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

ClockTime clockTime(const char* hhmmss) {
  ClockTime t;
  EXPECT_EQ(std::sscanf(hhmmss, "%d:%d:%d", &t.Hour, &t.Minute, &t.Second), 3) << hhmmss;
  return t;
}

// Fixed pauses pass at once and are recorded; an exchange's wait for a reply
// lasts until the board answers (real time, moving the clock on when it runs
// out); the ticker's 60 s pause lasts until the test releases a tick.
class LightingClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  bool sleepFor(milliseconds d, StopSignal* stop = nullptr) override {
    if (d == std::chrono::seconds(60)) return waitForTick(stop);
    if (stop == nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      pauses_.push_back(d);
      return true;
    }
    if (stop->waitFor(d)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += d;
    return true;
  }

  void set(std::chrono::system_clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = t;
  }
  std::vector<milliseconds> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }
  // Lets one tick pass and returns once the ticker has acted on it and waits again.
  void tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int target = ++released_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return consumed_ == target && waiting_; });
  }
  // Returns once the ticker waits for its next tick.
  void awaitTicker() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  // Fires ledQuit and wakes the waiting ticker.
  void quit(StopSignal& signal) {
    signal.fire();
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }

 private:
  bool waitForTick(StopSignal* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return consumed_ < released_ || (stop != nullptr && stop->fired()); });
    waiting_ = false;
    if (consumed_ == released_) return false;
    ++consumed_;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::system_clock::time_point now_ = localTime("12:00:00");
  std::vector<milliseconds> pauses_;
  int released_ = 0;
  int consumed_ = 0;
  bool waiting_ = false;
};

// Updates the output mirrors from a status line, as the board task's reader loop does.
void report(const std::string& name, const std::string& value) {
  static const std::map<std::string, std::atomic<bool>*> kSwitches = {
      {"led1", &gled1On}, {"led1_af", &gled1Af}, {"led2", &gledsOn}, {"ilm1", &gilm1On}, {"ilm2", &gilm2On}};
  static const std::map<std::string, std::atomic<int64_t>*> kIntensities = {
      {"led1_int", &gled1Intensity}, {"led2_int", &gledsIntensity}, {"ilm1_int", &gilm1Intensity},
      {"ilm2_int", &gilm2Intensity}};
  if (name == "led1_mi") gled1Mi = value == "on";
  if (auto s = kSwitches.find(name); s != kSwitches.end()) *s->second = value == "1";
  if (auto i = kIntensities.find(name); i != kIntensities.end()) *i->second = std::stoll(value);
}

// The board with the reader loop: answers each "get" with its status line
// (mirrors updated, then the line recorded) and each "set" with the line and
// setReply, and records every line it received.
class FakeBoard {
 public:
  FakeBoard(Outputs outputs, std::string setReply) : outputs_(std::move(outputs)), setReply_(std::move(setReply)) {
    EXPECT_TRUE(SerialPort::adopt(dup(pair_.peer), "board", &boardEnd_).ok());
    reader_ = std::thread([this] { run(); });
  }
  ~FakeBoard() {
    boardEnd_->close();
    reader_.join();
  }
  const std::shared_ptr<SerialPort>& port() const { return pair_.port; }
  Lines lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    LineReader reader(boardEnd_);
    std::string line;
    while (reader.readLine(&line).ok()) {
      line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      if (line.starts_with("get ")) {
        const std::string name = line.substr(4);
        report(name, outputs_[name]);
        setLastCommand(name, outputs_[name]);
      } else if (line.starts_with("set ")) {
        const size_t blank = line.rfind(' ');
        const std::string name = line.substr(4, blank - 4);
        const std::string value = line.substr(blank + 1);
        outputs_[name] = name == "led1_mi" ? (value == "1" ? "on" : "off") : value;
        setLastCommand(line, setReply_);
      }
    }
  }

  testing::PortPair pair_;
  std::shared_ptr<SerialPort> boardEnd_;
  Outputs outputs_;  // only the reader thread touches it once started
  const std::string setReply_;
  std::mutex mutex_;
  Lines lines_;  // guarded by mutex_
  std::thread reader_;
};

// LED 1 as configured below; LED 2 and the illuminators off.
Outputs boardOff() {
  return {{"led1", "1"}, {"led1_af", "0"}, {"led1_mi", "on"}, {"led1_int", "100"}, {"led2", "0"},
          {"led2_int", "0"}, {"ilm2", "0"},   {"ilm2_int", "0"},  {"ilm1", "0"},      {"ilm1_int", "0"}};
}

Outputs boardWith(Outputs changes) {
  Outputs outputs = boardOff();
  for (const auto& [name, value] : changes) outputs[name] = value;
  return outputs;
}

// LED 2 and the illuminators on at the configured intensities.
Outputs boardOn() {
  return boardWith({{"led2", "1"}, {"led2_int", "80"}, {"ilm2", "1"}, {"ilm2_int", "60"}, {"ilm1", "1"},
                    {"ilm1_int", "60"}});
}

PipelineConfig lightingConfig(const std::string& ledMode) {
  PipelineConfig c;
  c.LedMode = ledMode;
  c.LedIntensity = 80;
  c.IlmIntensity = 60;
  c.Led1On = true;
  c.Led1Af = false;
  c.LedMi = true;
  c.Led1Intensity = 100;
  return c;
}

const Lines kLed1Queries = {"get led1", "get led1_af", "get led1_mi", "get led1_int"};
const Lines kLightQueries = {"get ilm2", "get ilm2_int", "get ilm1", "get ilm1_int", "get led2", "get led2_int"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void setFirstRunFlags(bool value) {
  for (auto* flag : {&led1FirstRun, &led1AfFirstRun, &led1MiFirstRun, &led1IntFirstRun}) *flag = value;
}

// The sun calculator's stand-in, and what it was asked last.
struct FakeSun {
  SunTimes times;
  const char* error = nullptr;
  std::atomic<int> calls{0};
  CalendarDate date;
  double utcOffsetHours = 0;
};
FakeSun fakeSun;

Status fakeSunriseSunset(CalendarDate date, double, double, double utcOffsetHours, SunTimes* out) {
  ++fakeSun.calls;
  fakeSun.date = date;
  fakeSun.utcOffsetHours = utcOffsetHours;
  if (fakeSun.error != nullptr) return Status::Error(fakeSun.error);
  *out = fakeSun.times;
  return Status::OK();
}

class LedControlTest : public testing::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    useClock(&lightingClock);
    resetLighting();
  }
  void TearDown() override {
    waitForLedTasks();
    resetLighting();
    BoardTest::TearDown();
  }
  static void resetLighting() {
    isNight = true;
    setFirstRunFlags(true);
    for (const auto& entry : boardOff()) report(entry.first, entry.first == "led1_mi" ? "off" : "0");
    setSunCalculator(nullptr);
    fakeSun.error = nullptr;
    fakeSun.calls = 0;
    setPipelineConfig(PipelineConfig());
  }
  // The board's outputs as reported before the run.
  static void reportAll(const Outputs& outputs) {
    for (const auto& [name, value] : outputs) report(name, value);
  }

  LightingClock lightingClock;
};

TEST(InTimeSpanTest, EndsIncludedAndSpansAcrossMidnight) {
  const struct {
    int64_t start, end, check;
    bool want;
  } cases[] = {
      {360, 1200, 360, true},   {360, 1200, 1200, true}, {360, 1200, 720, true},  {360, 1200, 359, false},
      {360, 1200, 1201, false}, {600, 600, 600, true},   {600, 600, 601, false},  {1260, 300, 1300, true},
      {1260, 300, 100, true},   {1260, 300, 300, true},  {1260, 300, 1260, true}, {1260, 300, 720, false},
      {-10, 1200, 1435, false}, {-10, 1200, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inTimeSpan(c.start, c.end, c.check), c.want) << c.start << ".." << c.end << " " << c.check;
  }
}

TEST_F(LedControlTest, DecisionFollowsTheSunAndOnlyAutoSetsIsNight) {
  const struct Case {
    const char* name;
    const char* mode;
    const char* sunrise;
    const char* sunset;
    int64_t sunriseOffset;
    int64_t sunsetOffset;
    const char* now;
    bool nightBefore;
    std::optional<std::string> want;
    bool nightAfter;
    DayKind kind = DayKind::kRiseAndSet;
  } cases[] = {
      {"noon is day", "auto", "06:00:00", "20:00:00", 0, 0, "12:00:00", true, "off", false},
      {"sunset itself is day", "auto", "06:00:00", "20:00:00", 0, 0, "20:00:59", true, "off", false},
      {"a minute after sunset is night", "auto", "06:00:00", "20:00:00", 0, 0, "20:01:00", false, "on", true},
      {"sunrise itself is day", "auto", "06:00:00", "20:00:00", 0, 0, "06:00:00", true, "off", false},
      {"before sunrise is night", "auto", "06:00:00", "20:00:00", 0, 0, "05:59:59", false, "on", true},
      {"seconds dropped, not rounded", "auto", "06:00:59", "20:00:00", 0, 0, "06:00:30", true, "off", false},
      {"sunset offset: last minute of day", "auto", "06:00:00", "20:00:00", 0, 30, "19:30:00", true, "off", false},
      {"sunset offset: first minute of night", "auto", "06:00:00", "20:00:00", 0, 30, "19:31:00", false, "on",
       true},
      {"sunrise offset: still night", "auto", "06:00:00", "20:00:00", 30, 0, "06:29:00", false, "on", true},
      {"sunrise offset: day begins", "auto", "06:00:00", "20:00:00", 30, 0, "06:30:00", true, "off", false},
      {"sunrise moved to the day before: late evening is night", "auto", "00:10:00", "20:00:00", -20, 0,
       "23:55:00", false, "on", true},
      {"sunrise moved to the day before: midnight is day", "auto", "00:10:00", "20:00:00", -20, 0, "00:00:00", true,
       "off", false},
      {"start after end: between them is night", "auto", "06:00:00", "20:00:00", 900, 60, "20:00:00", false, "on",
       true},
      {"start after end: late evening is day", "auto", "06:00:00", "20:00:00", 900, 60, "22:00:00", true, "off",
       false},
      {"start after end: early morning is day", "auto", "06:00:00", "20:00:00", 900, 60, "03:00:00", true, "off",
       false},
      {"huge offsets do not overflow", "auto", "06:00:00", "20:00:00", INT64_MAX, INT64_MIN, "12:00:00", false, "on",
       true},
      {"polar day is day", "auto", "00:00:00", "23:59:59", 600, 600, "03:00:00", true, "off", false,
       DayKind::kPolarDay},
      {"polar night is night", "auto", "00:00:00", "00:00:00", -600, -600, "12:00:00", false, "on", true,
       DayKind::kPolarNight},
      {"on at night leaves isNight", "on", "06:00:00", "20:00:00", 0, 0, "23:00:00", false, "on", false},
      {"off by day leaves isNight", "off", "06:00:00", "20:00:00", 0, 0, "12:00:00", true, "off", true},
      {"empty mode passes as it is", "", "06:00:00", "20:00:00", 0, 0, "12:00:00", true, "", true},
  };
  setSunCalculator(fakeSunriseSunset);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSun.times = {clockTime(c.sunrise), clockTime(c.sunset), c.kind};
    lightingClock.set(localTime(c.now));
    isNight = c.nightBefore;
    PipelineConfig config = lightingConfig(c.mode);
    config.SunriseOffset = c.sunriseOffset;
    config.SunsetOffset = c.sunsetOffset;
    EXPECT_EQ(decideLedMode(config), c.want);
    EXPECT_EQ(isNight.load(), c.nightAfter);
  }

  // The calculator gets the UTC date and the local zone's offset in hours.
  const std::time_t t = std::chrono::system_clock::to_time_t(localTime("12:00:00"));
  std::tm local{};
  std::tm utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  lightingClock.set(localTime("12:00:00"));
  decideLedMode(lightingConfig("auto"));
  EXPECT_EQ(fakeSun.utcOffsetHours, local.tm_gmtoff / 3600.0);
  EXPECT_EQ(fakeSun.date.Year, utc.tm_year + 1900);
  EXPECT_EQ(fakeSun.date.Month, utc.tm_mon + 1);
  EXPECT_EQ(fakeSun.date.Day, utc.tm_mday);
}

TEST_F(LedControlTest, CalculatorErrorChangesNothing) {
  const struct {
    const char* name;
    double latitude;
    bool nightBefore;
    std::optional<std::string> want;
    bool nightAfter;
  } cases[] = {
      {"latitude out of range", 95, false, std::nullopt, false},
      {"latitude out of range, night", -91, true, std::nullopt, true},
      {"midnight sun near the north pole", 89.9, true, "off", false},
      {"polar night near the south pole", -89.9, false, "on", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    isNight = c.nightBefore;
    PipelineConfig config = lightingConfig("auto");
    config.Latitude = c.latitude;
    EXPECT_EQ(decideLedMode(config), c.want);
    EXPECT_EQ(isNight.load(), c.nightAfter);
  }
}

TEST_F(LedControlTest, SetLedModeSendsOnlyWhatDiffers) {
  const struct Case {
    const char* name;
    const char* mode;
    Outputs board;
    bool enabled;
    Lines led1Sets;
    Lines lightSets;
  } cases[] = {
      {"off, board all off", "off", boardOff(), true, {}, {}},
      {"off, board all on", "off", boardOn(), true, {}, {"set led2 0", "set ilm2 0", "set ilm1 0"}},
      {"empty mode counts as off", "", boardOn(), true, {}, {"set led2 0", "set ilm2 0", "set ilm1 0"}},
      {"on, board all off",
       "on",
       boardOff(),
       true,
       {},
       {"set led2 1", "set led2_int 80", "set ilm2 1", "set ilm2_int 60", "set ilm1 1", "set ilm1_int 60"}},
      {"on, board all on", "on", boardOn(), true, {}, {}},
      {"on, lit at other intensities", "on", boardWith({{"led2", "1"}, {"led2_int", "100"}, {"ilm2", "1"},
                                                          {"ilm2_int", "100"}, {"ilm1", "1"}, {"ilm1_int", "60"}}),
       true, {}, {"set led2_int 80", "set ilm2_int 60"}},
      {"LED 1 differs from its configuration", "off",
       boardWith({{"led1", "0"}, {"led1_af", "1"}, {"led1_mi", "off"}, {"led1_int", "50"}}), true,
       {"set led1_int 100", "set led1 1", "set led1_af 0", "set led1_mi 1"}, {}},
      {"board out of service", "on", boardWith({{"led1_int", "50"}}), false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFirstRunFlags(false);
    druvEnabled = c.enabled;
    const auto pausesBefore = lightingClock.pauses().size();
    {
      FakeBoard board(c.board, "ok");
      setLedMode(c.mode, lightingConfig("unused"), board.port());
      const Lines want =
          c.enabled ? concat({kLed1Queries, c.led1Sets, kLightQueries, c.lightSets}) : kLed1Queries;
      EXPECT_EQ(board.lines(), want);
    }
    EXPECT_EQ(lightingClock.pauses().size() - pausesBefore, c.enabled ? 2u : 1u);
  }
}

TEST_F(LedControlTest, FirstRunFlagsClearOnlyWhenTheBoardSaysOk) {
  druvEnabled = true;
  reportAll(boardOff());  // LED 1 already as configured
  const Lines sets = {"set led1_int 100", "set led1 1", "set led1_af 0", "set led1_mi 1"};
  const struct {
    const char* reply;
    Lines want;
    bool flagsAfter;
  } runs[] = {
      {"OK", concat({sets, kLightQueries}), true},
      {"ok", concat({sets, kLightQueries}), false},
      {"ok", concat({kLed1Queries, kLightQueries}), false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.reply);
    FakeBoard board(boardOff(), run.reply);
    setLedMode("off", lightingConfig("off"), board.port());
    EXPECT_EQ(board.lines(), run.want);
    for (auto* flag : {&led1FirstRun, &led1AfFirstRun, &led1MiFirstRun, &led1IntFirstRun}) {
      EXPECT_EQ(flag->load(), run.flagsAfter);
    }
  }
}

TEST_F(LedControlTest, DecisionRunsOnItsOwnTaskWithTheBoardPort) {
  setFirstRunFlags(false);
  druvEnabled = true;
  FakeBoard board(boardOff(), "ok");
  druv6Serial.set(board.port());
  setPipelineConfig(lightingConfig("on"));
  checkIfDayAndSetLeds();
  waitForLedTasks();
  EXPECT_EQ(board.lines(),
            concat({kLed1Queries, kLightQueries,
                    {"set led2 1", "set led2_int 80", "set ilm2 1", "set ilm2_int 60", "set ilm1 1",
                     "set ilm1_int 60"}}));
}

// The ticker lives for the process once started and ledQuit stays fired, so
// this is the only test that starts it.
TEST_F(LedControlTest, TickerDecidesAtOnceAndOnTicksOnlyWhileTheBoardIsInService) {
  if (ledQuit().fired()) GTEST_SKIP() << "the ticker already ran and ended in this process (--gtest_repeat)";
  setSunCalculator(fakeSunriseSunset);
  fakeSun.times = {clockTime("06:00:00"), clockTime("20:00:00")};
  setPipelineConfig(lightingConfig("auto"));
  isNight = true;

  runLedTicker();
  EXPECT_EQ(fakeSun.calls.load(), 1);  // at once, with the board out of service
  EXPECT_FALSE(isNight.load());
  lightingClock.awaitTicker();
  runLedTicker();
  EXPECT_EQ(fakeSun.calls.load(), 2);

  lightingClock.tick();
  EXPECT_EQ(fakeSun.calls.load(), 2);
  druvEnabled = true;  // no port: the run's commands fail at once
  lightingClock.tick();
  EXPECT_EQ(fakeSun.calls.load(), 3);

  lightingClock.quit(ledQuit());
  waitForLedTasks();
}

}  // namespace
}  // namespace act
