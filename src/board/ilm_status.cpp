#include "board/ilm_status.h"

#include <atomic>
#include <string>
#include <thread>

#include "board/board_state.h"
#include "board/command_exchange.h"
#include "board/commands.h"
#include "board/device_info.h"
#include "lighting/led_control.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

bool pollActive() { return pipelineConfig().IlmStatusEnabled && druvEnabled; }

void requestDeviceInfo() {
  logln("send device info command called");
  sendCommand(druv6Serial.get(), druv6::kDeviceInfoCommand, druv6::kDeviceInfoValue, druv6::kDeviceInfoCheck);
}

}  // namespace

void ilmStatusTick() {
  if (!pollActive()) return;
  requestDeviceInfo();
  deviceInfoReceived = true;

  const std::chrono::duration<double, std::ratio<60>> age = env().clock->now() - lastDeviceInfoTime.load();
  logln("Difference for device info:", age.count());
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

void runIlmStatusTicker() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  if (pollActive()) {
    std::string text;
    if (readDeviceInfoFile(&text)) {
      ilmStatus = true;
      deviceInfoFirstCheck = false;
      lastDeviceInfo.set(text);
    }
    requestDeviceInfo();
  }
  // Nothing ends the task: it lives as long as the process.
  std::thread([] {
    while (env().clock->sleepFor(kIlmStatusTick)) ilmStatusTick();
  }).detach();
}

}  // namespace act
