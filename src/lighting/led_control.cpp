#include "lighting/led_control.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>

#include "lighting/output_mirrors.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {

namespace {

constexpr std::chrono::seconds kTickPeriod{60};
// Lets the board's answers to the queries reach the mirrors before they are read.
constexpr std::chrono::seconds kSettlePause{3};
constexpr int64_t kMinutesPerDay = 24 * 60;
// Offsets beyond a few days compare the same way as these; the bound keeps the
// corrected times from overflowing.
constexpr int64_t kMaxOffsetMinutes = int64_t{1} << 40;

struct LocalNow {
  lighting::CalendarDate utcDate;
  double offsetHours;
  int64_t minuteOfDay;  // local clock, seconds dropped
};

// One clock reading feeds all fields, so they describe the same instant. The reentrant conversions
// are needed because decisions can be made on several threads. The offset counts hours east of
// UTC, so +05:30 becomes 5.5.
LocalNow localNow() {
  const std::time_t t = std::chrono::system_clock::to_time_t(env().clock->now());
  std::tm local{};
  std::tm utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  return {{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday},
          static_cast<double>(local.tm_gmtoff) / 3600,
          int64_t{local.tm_hour} * 60 + local.tm_min};
}

int64_t minuteOfDay(lighting::ClockTime time) { return int64_t{time.Hour} * 60 + time.Minute; }

// The clock reading of a minute on the reference day; one before or after that
// day shows the time on its own day.
std::string clockText(int64_t minute) {
  // The remainder keeps the sign of a negative minute, hence the second step: -30 becomes 1410 and
  // reads 23:30, while 1470 becomes 30 and reads 00:30.
  const int64_t m = (minute % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:00", static_cast<int>(m / 60), static_cast<int>(m % 60));
  return text;
}

std::string digit(bool on) { return on ? "1" : "0"; }

// Ties an output's command name to its first-run flag and to the configured and reported values,
// both as the text a command carries, so they can be compared directly.
struct Led1Output {
  const char* name;
  std::atomic<bool> LightingState::*firstRun;
  std::string (*wanted)(const PipelineConfig&);
  std::string (*reported)(const OutputMirrors&);
};

// In the order they are set.
const Led1Output kLed1Outputs[] = {
    {"led1_int", &LightingState::led1IntFirstRun, [](const PipelineConfig& c) { return std::to_string(c.Led1Intensity); },
     [](const OutputMirrors& m) { return std::to_string(m.led1Intensity.load()); }},
    {"led1", &LightingState::led1FirstRun, [](const PipelineConfig& c) { return digit(c.Led1On); },
     [](const OutputMirrors& m) { return digit(m.led1On); }},
    {"led1_af", &LightingState::led1AfFirstRun, [](const PipelineConfig& c) { return digit(c.Led1Af); },
     [](const OutputMirrors& m) { return digit(m.led1Af); }},
    {"led1_mi", &LightingState::led1MiFirstRun, [](const PipelineConfig& c) { return digit(c.LedMi); },
     [](const OutputMirrors& m) { return digit(m.led1Mi); }},
};
// The order they are asked for: led1, led1_af, led1_mi, led1_int.
constexpr size_t kLed1QueryOrder[] = {1, 2, 3, 0};

// LED 2 and the illuminators, in the order they are switched.
struct Light {
  const char* name;
  std::atomic<bool> OutputMirrors::*on;
  const char* intensityName;
  std::atomic<int64_t> OutputMirrors::*intensity;
  int64_t PipelineConfig::*wantedIntensity;
};
const Light kLights[] = {
    {"led2", &OutputMirrors::led2On, "led2_int", &OutputMirrors::led2Intensity, &PipelineConfig::LedIntensity},
    {"ilm2", &OutputMirrors::ilm2On, "ilm2_int", &OutputMirrors::ilm2Intensity, &PipelineConfig::IlmIntensity},
    {"ilm1", &OutputMirrors::ilm1On, "ilm1_int", &OutputMirrors::ilm1Intensity, &PipelineConfig::IlmIntensity},
};
const char* const kLightQueries[] = {"ilm2", "ilm2_int", "ilm1", "ilm1_int", "led2", "led2_int"};

// No comparison texts are given, so command() returns false even when a reply came; the result is
// ignored and the answer is read from the mirrors later.
void query(BoardControl& board, const std::string& name) { board.command("get " + name, "", name); }

void setLed1(const PipelineConfig& pCfg, BoardControl& board) {
  LightingState& state = board.lighting();
  for (const Led1Output& output : kLed1Outputs) {
    const std::string value = output.wanted(pCfg);
    if (value == output.reported(board.mirrors()) && !(state.*output.firstRun)) continue;
    const std::string command = std::string("set ") + output.name;
    logln(LogLevel::debug, command + " " + value);
    if (board.command(command, value, "", command + " " + value, "ok").ok()) {
      state.*output.firstRun = false;
    }
  }
}

void switchLights(bool on, const PipelineConfig& pCfg, BoardControl& board) {
  OutputMirrors& mirrors = board.mirrors();
  for (const Light& light : kLights) {
    if (mirrors.*light.on != on) board.command(std::string("set ") + light.name, digit(on));
    const int64_t intensity = pCfg.*light.wantedIntensity;
    // Intensity is sent only when switching on; while the lights are off a changed setting waits
    // for the next run that turns them on.
    if (on && intensity != mirrors.*light.intensity) {
      board.command(std::string("set ") + light.intensityName, std::to_string(intensity));
    }
  }
}

}  // namespace

LedTasks::~LedTasks() { stop(); }

void LedTasks::start(Task::Body body) {
  std::vector<std::unique_ptr<Task>> ended;
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    ended.swap(ended_);
    // The run cannot reach finished() before its slot holds it: that takes mutex_.
    const Slot slot = runs_.emplace(runs_.end(), std::make_unique<Task>());
    try {
      (*slot)->start("led-run", [this, slot, body = std::move(body)](const StopSignal& stop) mutable {
        std::exchange(body, nullptr)(stop);  // its copies go before the run is counted as ended
        finished(slot);
      });
    } catch (const std::system_error& e) {
      runs_.erase(slot);
      logln(LogLevel::error, "Cannot start lighting task:", e.what());
    }
  }
  ended.clear();  // joins them
}

void LedTasks::finished(Slot slot) {
  MutexLock lock(mutex_);
  ended_.push_back(std::move(*slot));
  runs_.erase(slot);
  if (runs_.empty()) idle_.notifyAll();
}

void LedTasks::waitIdle() {
  std::vector<std::unique_ptr<Task>> ended;
  {
    MutexLock lock(mutex_);
    idle_.wait(mutex_, [this]() ACT_REQUIRES(mutex_) { return runs_.empty(); });
    ended.swap(ended_);
  }
  ended.clear();  // joins them
}

void LedTasks::stop() {
  std::unique_ptr<Task> ticker;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    ticker = std::move(ticker_);
    for (const auto& run : runs_) run->requestStop();  // cuts their pauses short
  }
  ticker.reset();  // joins it
  waitIdle();
}

void LedTasks::runTicker(BoardControl& board, const PipelineConfigStore& config) {
  checkIfDayAndSetLeds(board, config);
  MutexLock lock(mutex_);
  if (stopped_ || ticker_) return;
  try {
    ticker_ = std::make_unique<Task>("led-ticker", [this, &board, &config](const StopSignal& stop) {
      while (env().clock->sleepFor(kTickPeriod, &stop)) {
        if (board.inService()) checkIfDayAndSetLeds(board, config);
      }
    });
  } catch (const std::system_error& e) {
    logln(LogLevel::error, "Cannot start lighting task:", e.what());
  }
}

void LedTasks::checkIfDayAndSetLeds(BoardControl& board, const PipelineConfigStore& config) {
  PipelineConfig copy = config.get();
  std::optional<std::string> mode = decideLedMode(copy, board.lighting(), sun_);
  if (!mode) return;
  board.lighting().modeDecided(*mode);
  start([mode = std::move(*mode), copy = std::move(copy), &board](const StopSignal& stop) {
    setLedMode(mode, copy, board, &stop);
  });
}

std::optional<std::string> decideLedMode(const PipelineConfig& config, LightingState& state, SunCalculator sun) {
  logf(LogLevel::debug, "checkIfDayAndSetLeds, LedMode: %v", config.LedMode);
  // A fixed mode needs no sun times and leaves isNight as it was.
  if (config.LedMode != "auto") return config.LedMode;

  const LocalNow now = localNow();
  logln(LogLevel::debug, "offset is");
  logln(LogLevel::debug, now.offsetHours);
  logln(LogLevel::debug, "latitude is");
  logln(LogLevel::debug, config.Latitude);
  logln(LogLevel::debug, "longitude is");
  logln(LogLevel::debug, config.Longitude);

  lighting::SunTimes times;
  const Status s = sun(now.utcDate, config.Latitude, config.Longitude, now.offsetHours, &times);
  if (!s.ok()) {
    logln(LogLevel::error, "runLedTicker failed when check sunrise/sunset");
    logln(LogLevel::error, s);
    return std::nullopt;
  }

  logln(LogLevel::debug, "Now:", clockText(now.minuteOfDay));
  bool day = false;
  if (times.Kind == lighting::DayKind::kPolarDay) {
    logln(LogLevel::debug, "No sunrise or sunset today, the sun stays up (polar day): it is day");
    day = true;
  } else if (times.Kind == lighting::DayKind::kPolarNight) {
    logln(LogLevel::debug, "No sunrise or sunset today, the sun stays down (polar night): it is night");
    day = false;
  } else {
    const int64_t sunrise = minuteOfDay(times.Sunrise);
    const int64_t sunset = minuteOfDay(times.Sunset);
    logln(LogLevel::debug, "Sunrise:", clockText(sunrise));
    logln(LogLevel::debug, "Sunset:", clockText(sunset));
    // Positive offsets shorten the day at both ends: sunrise 06:30 and sunset 18:00 with offsets
    // of 30 give a day from 07:00 to 17:30. Negative ones lengthen it.
    const int64_t start = sunrise + std::clamp(config.SunriseOffset, -kMaxOffsetMinutes, kMaxOffsetMinutes);
    const int64_t end = sunset - std::clamp(config.SunsetOffset, -kMaxOffsetMinutes, kMaxOffsetMinutes);
    logln(LogLevel::debug, "Sunrise after correction:", clockText(start));
    logln(LogLevel::debug, "Sunset after correction:", clockText(end));
    day = inTimeSpan(start, end, now.minuteOfDay);
  }
  state.isNight = !day;
  return day ? "off" : "on";
}

bool inTimeSpan(int64_t start, int64_t end, int64_t check) {
  if (start <= end) return start <= check && check <= end;
  // With start 180 and end 30, minutes 1200 and 20 are inside and 100 is not.
  return check >= start || check <= end;
}

void setLedMode(std::string mode, const PipelineConfig& pCfg, BoardControl& board, const StopSignal* stop) {
  logln(LogLevel::debug, "setLedMode called: " + mode);
  if (mode.empty()) mode = "off";
  Clock& clock = *env().clock;

  for (size_t i : kLed1QueryOrder) {
    if (!(board.lighting().*kLed1Outputs[i].firstRun)) query(board, kLed1Outputs[i].name);
  }
  if (!clock.sleepFor(kSettlePause, stop) || !board.inService()) return;
  setLed1(pCfg, board);

  for (const char* name : kLightQueries) query(board, name);
  if (!clock.sleepFor(kSettlePause, stop)) return;
  switchLights(mode != "off", pCfg, board);
}

}  // namespace act
