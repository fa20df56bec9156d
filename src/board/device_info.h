// The illuminator's device info: what the board last reported over RS485, when,
// whether the illuminator counts as present, and the "deviceInfo" file that
// keeps the text across restarts.
//
// The Board owns one DeviceInfoState (Board::deviceInfo) for its life. Each
// value is read and written whole from several tasks (the board's reader, the
// ILM status task, the get-ilm-status endpoint): the flags and the time are
// atomic, the text sits behind its own lock. Every operation on the file holds
// the file's lock from start to end. Safe for concurrent use without external
// synchronization.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/guarded.h"
#include "platform/status.h"

namespace act {

struct DeviceInfoState {
  // The last device info received or read back from the file; empty at start.
  Guarded<std::string> lastDeviceInfo;
  // When the last device info line arrived; the board's creation at start.
  std::atomic<std::chrono::system_clock::time_point> lastDeviceInfoTime{std::chrono::system_clock::now()};
  // No device info seen yet: the shorter age limit applies.
  std::atomic<bool> deviceInfoFirstCheck{true};
  // The illuminator counts as present.
  std::atomic<bool> ilmStatus{true};
  // The ILM status task has sent its first periodic request.
  std::atomic<bool> deviceInfoReceived{false};
};

// Reads the whole file into *text and logs its content. Returns OK; NotFound
// when the file is missing (nothing logged); the read's error (logged).
Status readDeviceInfoFile(std::string* text);

// Removes the file when it exists; the outcome is logged.
void deleteDeviceInfoFile();

// Replaces the file's content with text exactly (mode 0644 when new), through
// a temporary file so a reader never sees it half written. Failures are logged.
void writeDeviceInfoFile(const std::string& text);

}  // namespace act
