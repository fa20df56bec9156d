/*
 * Finds the board by asking serial devices in turn for their version and keeping the first that
 * answers. The connect loop repeats this scan, with a reset and a pause after each miss, until a
 * device answers or the stop signal fires. Scan, reset and stop share the flags runJwd and
 * druv6ReadRoutineEnabled.
 */
#include "board/serial_link.h"

#include <thread>

#include "board/board_state.h"
#include "board/board_task.h"
#include "board/commands.h"
#include "board/line_reader.h"
#include "board/reply_reader.h"
#include "board/version.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// Prepares and opens one device path and asks it for its version. Returns the
// port when the device answered with a version, else nullptr (port closed).
std::shared_ptr<SerialPort> tryDevice(const std::string& path) {
  env().commands->runShell("sudo chmod o+rw " + path);
  env().commands->runShell("stty -F " + path + " " + kSerialLineSettings);
  std::shared_ptr<SerialPort> port;
  if (!SerialPort::open(path, &port).ok()) return nullptr;

  // Set before the thread starts, as the reader routine gives up at once with an empty text while
  // it is clear.
  druv6ReadRoutineEnabled = true;
  auto slot = std::make_shared<ReplySlot>();
  std::thread reader([lines = std::make_shared<LineReader>(port), slot] {
    readDruv6ResultRoutine(*lines, *slot, druv6::kVersionPattern, druv6::kVersionName);
  });
  env().clock->sleepFor(kReplyReaderStartPause);
  Status s = port->write(std::string(druv6::kGet) + druv6::kVersionName + druv6::kLineEnd);
  if (!s.ok()) logf("Failed to write to serial port: %v", s);

  std::string version;
  // An open but silent device costs the 500 ms pause plus these 2000 ms, so twelve of them take
  // about 30 s.
  if (!slot->waitFor(kVersionReplyBound, &version)) druv6ReadRoutineEnabled = false;
  // Covers a timeout, a reader that ended without an answer and a reply with an empty value.
  if (version.empty()) {
    runJwd = false;
    port->close();  // also ends the reader when it is still waiting for a line
    reader.join();
    return nullptr;
  }
  reader.join();
  logln(path + " connected");
  // The minimum version itself, 1.18.5, is enough.
  runJwd = CompareVersions(version, kMinWatchdogVersion) >= 0;
  return port;
}

}  // namespace

std::shared_ptr<SerialPort> connectToSerial() {
  logln("connectToSerial called");
  for (int i = 0; i < kSerialDeviceCount; ++i) {
    if (auto port = tryDevice(env().paths.serialDevicePrefix + std::to_string(i))) return port;
  }
  return nullptr;
}

bool runConnectSerialLoop() {
  logln("run ConnectSerialLoop");
  // Kept for the whole loop, so a signal placed in boardRunStop later does not replace the one
  // watched here.
  const std::shared_ptr<StopSignal> stop = boardRunStop.get();
  for (;;) {
    std::shared_ptr<SerialPort> port = connectToSerial();
    druv6Serial.set(port);
    logln("after connectToSerial");
    // The scan does not watch the signal, so a stop during it takes effect here.
    if (stop->fired()) {
      if (port) port->close();
      return false;
    }
    if (port) return true;
    resetDruv6();
    if (!env().clock->sleepFor(kConnectRetryPause, stop.get())) return false;
  }
}

void resetDruv6() {
  logln("ResetDruv6 called");
  takeDruv6OutOfService(druv6Serial.get(), std::chrono::milliseconds(100));
  env().commands->runShell(std::string("sudo chmod +x ") + kResetScript);
  CommandOutput output;
  Status s = env().commands->runShell(std::string("sudo ") + kResetScript, &output);
  std::string out = output.out, err = output.err;
  if (!s.ok()) {
    logln("Error, when run reset druv script:", s);
    out.clear();
    err = output.err + "/n" + s.message();
  }
  // Runs after a failed script too, so the board returns to service either way.
  enableDruv6();
  logln("out:", out, "err:", err);
}

void takeDruv6OutOfService(const std::shared_ptr<SerialPort>& port, std::chrono::milliseconds delay) {
  runJwd = false;
  if (auto quit = druvWdQuit.take()) quit->fire();
  logln("stopDruv6 called");
  env().clock->sleepFor(delay);
  druvEnabled = false;
  druv6ReadRoutineEnabled = false;
  // Clearing the flag does not wake a reader blocked in a read; the close does, and the reader
  // then finds the port closed.
  if (port) port->close();
}

void stopDruv6(const std::shared_ptr<SerialPort>& port, std::chrono::milliseconds delay) {
  // Fired first, so a connect loop in its pause returns instead of scanning again.
  boardRunStop.get()->fire();
  takeDruv6OutOfService(port, delay);
}

}  // namespace act
