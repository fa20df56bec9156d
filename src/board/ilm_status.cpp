#include "board/ilm_status.h"

#include <string>
#include <thread>

#include "board/board.h"
#include "board/commands.h"
#include "board/device_info.h"
#include "lighting/led_control.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

bool pollActive(const Board& board) { return pipelineConfig().IlmStatusEnabled && board.inService(); }

void requestDeviceInfo(Board& board) {
  logln(LogLevel::debug, "send device info command called");
  board.command(druv6::kDeviceInfoCommand, druv6::kDeviceInfoValue, druv6::kDeviceInfoCheck);
}

}  // namespace

void ilmStatusTick(bool boardInService, const std::function<void()>& sendRequest) {
  if (!pipelineConfig().IlmStatusEnabled || !boardInService) return;
  sendRequest();
  deviceInfoReceived = true;

  const std::chrono::duration<double, std::ratio<60>> age = env().clock->now() - lastDeviceInfoTime.load();
  logln(LogLevel::debug, "Difference for device info:", age.count());
  const auto limit = deviceInfoFirstCheck ? kFirstDeviceInfoLimit : kDeviceInfoLimit;
  if (age <= limit) return;
  std::string text;
  if (isNight && readDeviceInfoFile(&text)) {
    ilmStatus = true;
    lastDeviceInfo.set(text);
  } else {
    deleteDeviceInfoFile();
    ilmStatus = false;
  }
}

void IlmStatusTicker::run(Board& board) {
  if (started_.exchange(true)) return;
  if (pollActive(board)) {
    std::string text;
    if (readDeviceInfoFile(&text)) {
      ilmStatus = true;
      deviceInfoFirstCheck = false;
      lastDeviceInfo.set(text);
    }
    requestDeviceInfo(board);
  }
  // Nothing ends the task: it lives as long as the process, as the board does.
  std::thread([&board] {
    while (env().clock->sleepFor(kIlmStatusTick)) ilmStatusTick(board.inService(), [&] { requestDeviceInfo(board); });
  }).detach();
}

}  // namespace act
