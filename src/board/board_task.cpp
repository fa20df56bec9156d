#include "board/board_task.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "board/board_commands.h"
#include "board/board_lines.h"
#include "board/board_query.h"
#include "board/board_state.h"
#include "board/commands.h"
#include "board/ilm_status.h"
#include "board/serial_link.h"
#include "board/watchdog.h"
#include "lighting/led_control.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"
#include "productdata/product_info.h"

namespace act {
namespace {

constexpr char kBoardType[] = "druv6_card";
constexpr char kDefaultLedMode[] = "off";

// Serialises enableDruv6 calls from outside the board task.
std::mutex enableMutex;
// Fired when the last board task started has ended; guarded by enableMutex.
std::shared_ptr<StopSignal> boardTaskDone;
// The run stop signal of the board task running on this thread; null on
// every other thread.
thread_local std::shared_ptr<StopSignal> taskRunStop;
// Set once the first board task has started.
std::atomic<bool> boardTaskStarted{false};

bool productHasDruv6() {
  auto info = productInfo();
  if (!info->Components) return false;
  return std::any_of(info->Components->begin(), info->Components->end(), [](const OrderedObject& c) {
    const json::Value* type = c.get("type");
    if (type == nullptr || !type->isString()) return false;
    std::string lowered = type->asString();
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lowered == kBoardType;
  });
}

// Pauses the board task; false when its run was stopped meanwhile.
bool pause(std::chrono::milliseconds d) { return env().clock->sleepFor(d, taskRunStop.get()); }

std::string hexBytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Ends the board task from before, if one may still run, and waits for it.
void endBoardTask() {
  if (!boardTaskDone || boardTaskDone->fired()) return;
  stopDruv6(druv6Serial.get(), kBoardHandOverDelay);
  while (!boardTaskDone->waitFor(std::chrono::hours(1))) {
  }
}

// The pause of the stop when the product has no board: it lets a watchdog
// write before the port closes. Until a board task has run there is neither,
// so start-up need not wait.
std::chrono::milliseconds noBoardStopDelay() {
  return boardTaskStarted || druv6Serial.get() ? kNoBoardStopDelay : std::chrono::milliseconds(0);
}

void startBoardTask() {
  boardTaskStarted = true;
  auto done = std::make_shared<StopSignal>();
  boardTaskDone = done;
  std::thread([run = boardRunStop.get(), done] {
    taskRunStop = run;
    runDruv6();
    taskRunStop.reset();
    done->fire();
  }).detach();
}

}  // namespace

void enableDruv6() {
  logln("enableDruv6 called");
  if (!productHasDruv6()) {
    stopDruv6(druv6Serial.get(), noBoardStopDelay());
    return;
  }
  if (taskRunStop) {
    // The board reset inside the task: same run, same task.
    druv6Firmware.set(getDruv6Firmware(true));
    if (!taskRunStop->fired()) druvEnabled = true;
    return;
  }
  std::lock_guard<std::mutex> lock(enableMutex);
  endBoardTask();
  boardRunStop.set(std::make_shared<StopSignal>());
  druv6Firmware.set(getDruv6Firmware(true));
  if (!druvEnabled.exchange(true)) startBoardTask();
}

void setTriggerModeFromConfig() {
  std::string mode;
  updatePipelineConfig([&](PipelineConfig& c) {
    if (c.TriggerMode.empty()) c.TriggerMode = druv6::kTriggerModeDisabled;
    mode = c.TriggerMode;
  });
  setTriggerMode(mode, druv6Serial.get());
}

void setLedModeFromConfig() {
  updatePipelineConfig([](PipelineConfig& c) {
    if (c.LedMode.empty()) c.LedMode = kDefaultLedMode;
  });
  runLedTicker();
}

std::unique_ptr<LineReader> initDruv6() {
  logln("initDruv6 called");
  if (!runConnectSerialLoop()) return nullptr;
  logln("after runConnectSerialLoop");
  if (!pause(kInitSettlePause)) return nullptr;
  setTriggerModeFromConfig();
  if (!pause(kInitStepPause)) return nullptr;
  setLedModeFromConfig();
  if (!pause(kInitStepPause)) return nullptr;
  runIlmStatusTicker();
  return std::make_unique<LineReader>(druv6Serial.get());
}

void runDruv6() {
  logln("runDruv6 called");
  std::unique_ptr<LineReader> reader = initDruv6();
  if (reader && runJwd) runDruvWdTicker();
  while (reader && druvEnabled) {
    std::string line;
    Status s = reader->readLine(&line);
    const auto readTime = env().clock->now();
    if (!s.ok() && druvEnabled) {
      logf("runDruv6 failed read: %v", s);
      logf("Failed to read from serial port: %v", s);
      if (auto port = druv6Serial.get()) port->close();
      reader = initDruv6();
      continue;
    }
    logln("Druv6 data received:", line);
    logln(hexBytes(line));
    handleDruv6Line(line, readTime);
  }
  logln("Stop reading from serial");
}

}  // namespace act
