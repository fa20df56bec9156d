#include "board/ilm_status.h"

#include <string>
#include <utility>

#include "board/board.h"
#include "board/commands.h"
#include "board/device_info.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

bool pollActive(const PipelineConfigStore& config, const Board& board) {
  return config.get().IlmStatusEnabled && board.inService();
}

void requestDeviceInfo(Board& board) {
  logln(LogLevel::debug, "send device info command called");
  board.command(druv6::kDeviceInfoCommand, druv6::kDeviceInfoValue, druv6::kDeviceInfoCheck);
}

}  // namespace

void ilmStatusTick(const PipelineConfigStore& config, bool boardInService, DeviceInfoState& deviceInfo, const LightingState& lighting,
                   const std::function<void()>& sendRequest) {
  if (!config.get().IlmStatusEnabled || !boardInService) return;
  sendRequest();
  deviceInfo.deviceInfoReceived = true;

  const std::chrono::duration<double, std::ratio<60>> age =
      env().clock->now() - deviceInfo.lastDeviceInfoTime.load();
  logln(LogLevel::debug, "Difference for device info:", age.count());
  const auto limit = deviceInfo.deviceInfoFirstCheck ? kFirstDeviceInfoLimit : kDeviceInfoLimit;
  if (age <= limit) return;
  std::string text;
  if (lighting.isNight && readDeviceInfoFile(&text).ok()) {
    deviceInfo.ilmStatus = true;
    deviceInfo.lastDeviceInfo.set(text);
  } else {
    deleteDeviceInfoFile();
    deviceInfo.ilmStatus = false;
  }
}

IlmStatusTicker::~IlmStatusTicker() { stop(); }

void IlmStatusTicker::stop() {
  // The task takes no lock of the ticker's, so it is joined under mutex_.
  MutexLock lock(mutex_);
  started_ = true;  // no task after the stop
  task_.stop();
}

void IlmStatusTicker::run(Board& board) {
  {
    MutexLock lock(mutex_);
    if (std::exchange(started_, true)) return;
  }
  if (pollActive(config_, board)) {
    std::string text;
    if (readDeviceInfoFile(&text).ok()) {
      DeviceInfoState& deviceInfo = board.deviceInfo();
      deviceInfo.ilmStatus = true;
      deviceInfo.deviceInfoFirstCheck = false;
      deviceInfo.lastDeviceInfo.set(text);
    }
    requestDeviceInfo(board);
  }
  MutexLock lock(mutex_);
  if (task_.stopSignal().fired()) return;
  task_.start("ilm-status", [this, &board](const StopSignal& quit) {
    while (env().clock->sleepFor(kIlmStatusTick, &quit)) {
      ilmStatusTick(config_, board.inService(), board.deviceInfo(), board.lighting(), [&] { requestDeviceInfo(board); });
    }
  });
}

}  // namespace act
