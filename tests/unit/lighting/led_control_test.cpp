/*
 * Checks how the LED mode is decided from the clock, the sun times and the configuration, and
 * which lines then go to the board. A decision takes its time from the test clock and its sun
 * times from fakeSun or the default calculator; sending goes through FakeBoard, which records each
 * line and answers queries from its own outputs. Answers reach the mirrors through the real status
 * line parser, so a query must come before a comparison can see the board's values. The later
 * tests run the same path through LedTasks, where waitIdle() or the held clock has to settle the
 * work before the results are compared.
 */
#include "lighting/led_control.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board_lines.h"
#include "board/board_test_env.h"
#include "lighting/board_control.h"
#include "lighting/output_mirrors.h"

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
  // tm counts years from 1900 and months from 0, so this is 12 June 2024.
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 12;
  // A negative value makes mktime work out from the zone whether summer time applies, so the clock
  // reading is kept in whichever zone the test runs.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Sets TZ (a POSIX zone text) for the scope and puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. If
    // TZ was not set, old_ stays empty and the destructor removes the variable instead of setting
    // it to an empty text, which would mean something else.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ again by itself, so the change has to be announced
    // here, and once more after the old value is back.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

ClockTime clockTime(const char* hhmmss) {
  ClockTime t;
  EXPECT_EQ(std::sscanf(hhmmss, "%d:%d:%d", &t.Hour, &t.Minute, &t.Second), 3) << hhmmss;
  return t;
}

// Sends the status line the board answers a query with through the reader's
// own classifier, so the mirrors change exactly as in service.
void report(OutputMirrors& m, const std::string& name, const std::string& value) {
  // For example, name "led2" and value "1" become "led2: 1\r\n". A line the classifier does not
  // take fails the test here, with the name of the output.
  EXPECT_TRUE(applyStatusLine(name + ": " + value + "\r\n", m)) << name;
}

// The board in service: answers each "get" with its status (mirrors
// updated) and each "set" with setReply, and records every line it received.
// Out of service it receives nothing. Keeps its own lighting state, fresh as
// at start.
class FakeBoard : public BoardControl {
 public:
  FakeBoard(Outputs outputs, std::string setReply) : outputs_(std::move(outputs)), setReply_(std::move(setReply)) {}

  bool inService() const override { return inService_; }
  OutputMirrors& mirrors() override { return mirrors_; }
  LightingState& lighting() override { return lighting_; }
  Status command(const std::string& command, const std::string& value, const std::string&,
                 const std::string& compareCommand, const std::string& compareValue) override {
    // Returns before anything is recorded, which is why a run against a board out of service is
    // expected to leave lines() empty.
    if (!inService_) return Status::Unavailable("out of service");
    // A query has an empty value and is recorded without a trailing blank; "set led2" with "80"
    // would be recorded as "set led2 80". The expected lists in the tests use exactly this form.
    const std::string line = command + (value.empty() ? "" : " " + value);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // The answer comes from outputs_, so a query after a set reports the value that was set. The
    // mirrors change here and not in the set branch: a set alone leaves them as they were.
    if (line.starts_with("get ")) {
      const std::string name = line.substr(4);
      report(mirrors_, name, outputs_[name]);
      return Status::OK();
    }
    const std::string name = command.substr(4);
    // led1_mi is set as 1 or 0 but reported as on or off. Without this translation, a query after
    // "set led1_mi 1" would report "1" where the board says "on". The value is stored before the
    // reply is compared, so it sticks even when the command then fails.
    outputs_[name] = name == "led1_mi" ? (value == "1" ? "on" : "off") : value;
    if (compareCommand.empty() && compareValue.empty()) return Status::OK();
    // The caller names the line it expects to be echoed and the reply it counts as success. The
    // comparison is exact: a caller waiting for "ok" gets Unavailable when setReply_ is "OK".
    if (compareCommand == line && compareValue == setReply_) return Status::OK();
    return Status::Unavailable("answered " + setReply_);
  }

  // The outputs as reported before the run.
  void reportAll(const Outputs& outputs) {
    // Fills the mirrors without recording a line and without touching outputs_, so pass the same
    // outputs as to the constructor if later queries should agree.
    for (const auto& [name, value] : outputs) report(mirrors_, name, value);
  }
  Lines lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  void setReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    setReply_ = std::move(reply);
  }

  // Atomic because a test switches it while a ticker may be reading it from another thread.
  std::atomic<bool> inService_{true};

 private:
  OutputMirrors mirrors_;
  LightingState lighting_;
  std::mutex mutex_;
  Outputs outputs_;  // guarded by mutex_
  std::string setReply_;  // guarded by mutex_
  Lines lines_;  // guarded by mutex_
};

// LED 1 as configured below; LED 2 and the illuminators off.
Outputs boardOff() {
  return {{"led1", "1"}, {"led1_af", "0"}, {"led1_mi", "on"}, {"led1_int", "100"}, {"led2", "0"},
          {"led2_int", "0"}, {"ilm2", "0"},   {"ilm2_int", "0"},  {"ilm1", "0"},      {"ilm1_int", "0"}};
}

Outputs boardWith(Outputs changes) {
  Outputs outputs = boardOff();
  // Replaces the named outputs and keeps the rest of boardOff(), so a test row lists just what
  // differs.
  for (const auto& [name, value] : changes) outputs[name] = value;
  return outputs;
}

// LED 2 and the illuminators on at the configured intensities.
Outputs boardOn() {
  return boardWith({{"led2", "1"}, {"led2_int", "80"}, {"ilm2", "1"}, {"ilm2_int", "60"}, {"ilm1", "1"},
                    {"ilm1_int", "60"}});
}

// The numbers here reappear in the expected lines: LedIntensity 80 as "set led2_int 80",
// IlmIntensity 60 as "set ilm2_int 60" and "set ilm1_int 60", Led1Intensity 100 as "set led1_int
// 100". Change them together.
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

// The order counts, since the tests compare whole lists: the LED 1 queries, any LED 1 sets, the
// light queries, then any light sets.
const Lines kLed1Queries = {"get led1", "get led1_af", "get led1_mi", "get led1_int"};
const Lines kLightQueries = {"get ilm2", "get ilm2_int", "get ilm1", "get ilm1_int", "get led2", "get led2_int"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Returns pointers because atomics cannot be copied; they are valid as long as state lives.
std::vector<std::atomic<bool>*> firstRunFlags(LightingState& state) {
  return {&state.led1FirstRun, &state.led1AfFirstRun, &state.led1MiFirstRun, &state.led1IntFirstRun};
}

// A fresh LightingState has these flags set, which makes setLedMode send the LED 1 settings
// without asking first. Tests of the query and compare path clear them beforehand.
void clearFirstRunFlags(BoardControl& board) {
  for (auto* flag : firstRunFlags(board.lighting())) *flag = false;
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

// A plain function, so what it returns and records has to live in the global fakeSun. On an error
// it leaves *out untouched.
Status fakeSunriseSunset(CalendarDate date, double, double, double utcOffsetHours, SunTimes* out) {
  ++fakeSun.calls;
  fakeSun.date = date;
  fakeSun.utcOffsetHours = utcOffsetHours;
  if (fakeSun.error != nullptr) return Status::InvalidInput(fakeSun.error);
  *out = fakeSun.times;
  return Status::OK();
}

class LedControlTest : public testing::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Noon, and the ticker's pause lasts until the test lets a tick pass.
    clock.set(localTime("12:00:00"));
    clock.hold(std::chrono::seconds(60));
    resetLighting();
  }
  void TearDown() override {
    resetLighting();
    BoardTest::TearDown();
  }
  // fakeSun outlives the fixture, so it is reset before and after each test. times is not reset: a
  // test that uses the fake calculator has to set it first.
  static void resetLighting() {
    fakeSun.error = nullptr;
    fakeSun.calls = 0;
  }
  PipelineConfigStore config;
};

// The numbers read as minutes since midnight: 360 is 06:00 and 1200 is 20:00. A start above the
// end wraps, so 1260..300 holds 1300 and 100 but not 720. A negative start is not carried into the
// evening before: -10..1200 holds 0 but not 1435.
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

// Day runs from sunrise plus its offset to sunset minus its offset, in whole minutes, both ends
// included. With offsets 900 and 60 it starts at 360 + 900 = 1260 and ends at 1200 - 60 = 1140, so
// it wraps midnight and leaves 20:00 (1200) as night. For a polar day the offsets do not count:
// 600 and 600 would otherwise make 03:00 night.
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
  LightingState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeSun.times = {clockTime(c.sunrise), clockTime(c.sunset), c.kind};
    clock.set(localTime(c.now));
    // In the "auto" rows this is the opposite of the expected result, so a missing write shows. In
    // the other rows it is the opposite of what the sun would give, so a stray write shows.
    state.isNight = c.nightBefore;
    PipelineConfig config = lightingConfig(c.mode);
    config.SunriseOffset = c.sunriseOffset;
    config.SunsetOffset = c.sunsetOffset;
    EXPECT_EQ(decideLedMode(config, state, fakeSunriseSunset), c.want);
    EXPECT_EQ(state.isNight.load(), c.nightAfter);
  }

  // The calculator gets the UTC date and the local zone's offset in hours. In
  // a zone fourteen hours ahead, local noon falls on the UTC day before.
  ScopedTimeZone ahead("ZONE-14");
  // POSIX zone texts count westward, so "ZONE-14" is UTC+14 and local noon is 22:00 UTC on 11
  // June. localTime has to be called again under this zone, as the same clock reading is now
  // another instant.
  const std::time_t t = std::chrono::system_clock::to_time_t(localTime("12:00:00"));
  std::tm local{};
  std::tm utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  // Makes sure the zone took effect. With equal dates the checks below could not tell the UTC date
  // from the local one.
  ASSERT_NE(local.tm_mday, utc.tm_mday);
  clock.set(localTime("12:00:00"));
  decideLedMode(lightingConfig("auto"), state, fakeSunriseSunset);
  EXPECT_EQ(fakeSun.utcOffsetHours, local.tm_gmtoff / 3600.0);
  EXPECT_EQ(fakeSun.date.Year, utc.tm_year + 1900);
  EXPECT_EQ(fakeSun.date.Month, utc.tm_mon + 1);
  EXPECT_EQ(fakeSun.date.Day, utc.tm_mday);
}

// Uses the default calculator, not the fake. The two bad latitudes start from different isNight
// values, so neither a stray true nor a stray false goes unnoticed. The polar rows rest on the
// June date set in SetUp: the sun stays up near the north pole and down near the south pole.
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
  LightingState state;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.isNight = c.nightBefore;
    PipelineConfig config = lightingConfig("auto");
    config.Latitude = c.latitude;
    EXPECT_EQ(decideLedMode(config, state), c.want);
    EXPECT_EQ(state.isNight.load(), c.nightAfter);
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
    // The test clock keeps its pauses from row to row, so each row counts from here.
    const auto pausesBefore = clock.pauses().size();
    {
      FakeBoard board(c.board, "ok");
      clearFirstRunFlags(board);
      board.inService_ = c.enabled;
      // The mode is passed separately, and the LedMode in the configuration must have no effect
      // here.
      setLedMode(c.mode, lightingConfig("unused"), board);
      const Lines want = c.enabled ? concat({kLed1Queries, c.led1Sets, kLightQueries, c.lightSets}) : Lines{};
      EXPECT_EQ(board.lines(), want);
    }
    EXPECT_EQ(clock.pauses().size() - pausesBefore, c.enabled ? 2u : 1u);
  }
}

// While the flags are set, the LED 1 settings go out unasked although the mirrors already match.
// The reply "OK" is not the expected "ok", so the flags stay and the second run sends everything
// again; its "ok" clears them, and the third run queries, finds no difference and sends no LED 1
// set.
TEST_F(LedControlTest, FirstRunFlagsClearOnlyWhenTheBoardSaysOk) {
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
  // One board through the runs: its flags carry from one run to the next.
  FakeBoard board(boardOff(), "");
  board.reportAll(boardOff());  // LED 1 already as configured
  for (const auto& run : runs) {
    SCOPED_TRACE(run.reply);
    board.setReply(run.reply);
    board.clearLines();
    setLedMode("off", lightingConfig("off"), board);
    EXPECT_EQ(board.lines(), run.want);
    for (auto* flag : firstRunFlags(board.lighting())) EXPECT_EQ(flag->load(), run.flagsAfter);
  }
}

TEST_F(LedControlTest, DecisionRunsOnItsOwnTaskWithTheBoard) {
  FakeBoard board(boardOff(), "ok");
  clearFirstRunFlags(board);
  config.set(lightingConfig("on"));
  LedTasks leds;
  leds.checkIfDayAndSetLeds(board, config);
  // The decision runs on another task, so the recorded lines are complete only after this wait.
  leds.waitIdle();
  EXPECT_EQ(board.lines(),
            concat({kLed1Queries, kLightQueries,
                    {"set led2 1", "set led2_int 80", "set ilm2 1", "set ilm2_int 60", "set ilm1 1",
                     "set ilm1_int 60"}}));
}

TEST_F(LedControlTest, TickerDecidesAtOnceAndOnTicksOnlyWhileTheBoardIsInService) {
  fakeSun.times = {clockTime("06:00:00"), clockTime("20:00:00")};
  config.set(lightingConfig("auto"));
  FakeBoard board(boardOff(), "ok");
  board.inService_ = false;
  // Declared after board and so destroyed before it, which keeps the board alive for as long as
  // the tasks may use it.
  LedTasks leds(fakeSunriseSunset);

  leds.runTicker(board, config);
  EXPECT_EQ(fakeSun.calls.load(), 1);  // at once, with the board out of service
  EXPECT_FALSE(board.lighting().isNight.load());
  // Waits until the ticker is in its pause, so that the release below lets it through.
  clock.awaitHeld();
  // Decides at once again but must not add a second ticker: the later tick in service raises the
  // count by one, from 2 to 3, where two tickers would raise it by two.
  leds.runTicker(board, config);
  EXPECT_EQ(fakeSun.calls.load(), 2);

  clock.release();
  EXPECT_EQ(fakeSun.calls.load(), 2);
  board.inService_ = true;
  clock.release();
  EXPECT_EQ(fakeSun.calls.load(), 3);

  // The stop ends the ticker in its pause, and nothing starts afterwards.
  leds.stop();
  // Taken after the stop, so lines from the earlier decisions are part of the baseline.
  const auto linesBefore = board.lines();
  leds.runTicker(board, config);
  leds.waitIdle();
  EXPECT_EQ(fakeSun.calls.load(), 4);  // decided, but no run and no ticker started
  EXPECT_EQ(board.lines(), linesBefore);
  EXPECT_FALSE(clock.holding());
}

}  // namespace
}  // namespace act
