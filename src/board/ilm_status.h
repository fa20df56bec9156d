// The illuminator status task: every kIlmStatusTick, while the board is in
// service and the status poll is switched on, asks the illuminator for its
// device info and decides from the age of the last answer (and, at night, the
// device info file) whether the illuminator counts as present.
//
// One task per ticker object (main owns one), ended by stop(). Safe to call
// from any task; the state it writes is the board's DeviceInfoState, and it
// reads the board's day/night decision (LightingState::isNight).
#pragma once

#include <chrono>
#include <functional>

#include "board/board.h"
#include "board/device_info.h"
#include "lighting/lighting_state.h"
#include "lighting/pipeline_config.h"
#include "platform/mutex.h"
#include "platform/task.h"

namespace act {

inline constexpr std::chrono::milliseconds kIlmStatusTick{20000};
// Age of the last device info after which the illuminator counts as gone:
// before any device info was seen, and afterwards.
inline constexpr std::chrono::minutes kFirstDeviceInfoLimit{5};
inline constexpr std::chrono::minutes kDeviceInfoLimit{60};

class IlmStatusTicker {
 public:
  // config: where the poll is switched on or off; it outlives the ticker.
  explicit IlmStatusTicker(const PipelineConfigStore& config) : config_(config) {}
  // stop().
  ~IlmStatusTicker();
  IlmStatusTicker(const IlmStatusTicker&) = delete;
  IlmStatusTicker& operator=(const IlmStatusTicker&) = delete;

  // Starts the task, once (later calls, and calls after stop, return at
  // once). Before the first tick, when the poll is on and the board in
  // service, reads the device info file back and sends the first request.
  // The task uses the board only, which must outlive the task: stop() it
  // before the board goes.
  void run(Board& board);
  // Ends the task and waits for it. Calling it again does nothing.
  void stop();

 private:
  const PipelineConfigStore& config_;
  Mutex mutex_;
  bool started_ ACT_GUARDED_BY(mutex_) = false;
  Task task_ ACT_GUARDED_BY(mutex_);
};

// One tick of the task: sendRequest asks the illuminator, when the poll is on
// in config and the board in service; deviceInfo is updated, lighting only
// read. Exposed for tests.
void ilmStatusTick(const PipelineConfigStore& config, bool boardInService, DeviceInfoState& deviceInfo, const LightingState& lighting,
                   const std::function<void()>& sendRequest);

}  // namespace act
