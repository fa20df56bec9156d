// Day/night control of LED 2 and the illuminators, and LED 1's fixed settings.
//
// LedTasks::runTicker makes a decision at once and keeps a 60 s ticker task
// running until the tasks are stopped; each decision runs setLedMode in a task
// of its own with its own copy of the configuration, so runs may overlap
// (their commands are serialised by the board). Day and night follow the
// sun calculator's sunrise and sunset at the configured place, moved by the
// configured offsets; a polar day counts as day and a polar night as night,
// without offsets (there is no sunrise or sunset to move).
//
// Thread safety: every operation is safe to call from any task. The flags
// (the board's LightingState) are atomics; the configuration is read as a
// copy; the board's reported outputs are its atomic mirrors
// (lighting/output_mirrors.h), and its commands are written only while it is
// in service.
//
// Lifetime: a LedTasks object owns the ticker and the runs and joins them; the
// board they are handed must outlive them (the board owns its LedTasks).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lighting/board_control.h"
#include "lighting/lighting_state.h"
#include "lighting/pipeline_config.h"
#include "lighting/sun_calculator.h"
#include "platform/mutex.h"
#include "platform/stop_signal.h"
#include "platform/task.h"

namespace act {

// What gives the day's sunrise and sunset: lighting::sunriseSunset, or a
// stand-in in tests.
using SunCalculator = Status (*)(lighting::CalendarDate date, double latitude, double longitude,
                                 double utcOffsetHours, lighting::SunTimes* out);

// The lighting's tasks: the ticker and the runs, owned and joined. Safe for
// concurrent use.
class LedTasks {
 public:
  // sun: what the decisions ask for the day's sunrise and sunset.
  explicit LedTasks(SunCalculator sun = lighting::sunriseSunset) : sun_(sun) {}
  // stop().
  ~LedTasks();
  LedTasks(const LedTasks&) = delete;
  LedTasks& operator=(const LedTasks&) = delete;

  // Applies the lighting now and makes sure the 60 s ticker task runs; the
  // ticker is created by the first call only and acts on a tick only while
  // the board is in service. Board and config must outlive the tasks.
  void runTicker(BoardControl& board, const PipelineConfigStore& config);
  // Makes one decision (decideLedMode on a copy of the configuration and the
  // board's lighting state) and, unless it failed, starts setLedMode with its
  // mode, that copy and the board in a task of its own.
  void checkIfDayAndSetLeds(BoardControl& board, const PipelineConfigStore& config);
  // Ends the ticker, cuts the runs' pauses short and waits for every task;
  // later calls start nothing. Calling it again does nothing.
  void stop();
  // Waits until every run started so far has ended (not the ticker). For
  // tests, so no run outlives the state it uses.
  void waitIdle();

 private:
  using Slot = std::list<std::unique_ptr<Task>>::iterator;
  // Runs body in a task of its own, unless stopped.
  void start(Task::Body body) ACT_EXCLUDES(mutex_);
  void finished(Slot slot) ACT_EXCLUDES(mutex_);

  const SunCalculator sun_;
  Mutex mutex_;
  CondVar idle_;  // runs_ became empty
  bool stopped_ ACT_GUARDED_BY(mutex_) = false;
  std::unique_ptr<Task> ticker_ ACT_GUARDED_BY(mutex_);
  // A run moves its own task to ended_ as it ends: a task cannot join itself.
  std::list<std::unique_ptr<Task>> runs_ ACT_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Task>> ended_ ACT_GUARDED_BY(mutex_);  // runs that ended, still to be joined
};

// The decision of one run, logged as it goes. Returns the mode to apply:
// config.LedMode unchanged when it is not "auto"; for "auto" "off" by day and
// "on" by night, with state.isNight set to match. Returns nullopt, with
// isNight unchanged, when sun fails (logged). The local time and UTC offset
// come from the clock seam and the process time zone.
std::optional<std::string> decideLedMode(const PipelineConfig& config, LightingState& state,
                                         SunCalculator sun = lighting::sunriseSunset);

// Whether check lies in the span from start to end, both ends included; a start
// after end is a span across midnight (check >= start or check <= end).
bool inTimeSpan(int64_t start, int64_t end, int64_t check);

// Brings the board to mode ("off" or empty: LED 2 and illuminators off; any
// other: on) with the settings of pCfg, and LED 1 to its configured state,
// through the board's commands. Runs to its end (about 6 s of fixed pauses,
// more while the board does not answer); stops after LED 1's queries when the
// board is out of service (its commands are then not written), and at a pause
// when stop (optional) fires. Returns nothing: outcomes are logged by the
// exchange, and unconfirmed LED 1 settings are sent again next run.
void setLedMode(std::string mode, const PipelineConfig& pCfg, BoardControl& board, const StopSignal* stop = nullptr);

}  // namespace act
