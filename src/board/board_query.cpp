/*
 * Runs a single question and answer over a port of its own. One thread reads the reply into a slot
 * while a second takes the board out of service after a fixed delay, which also bounds the read;
 * the query joins both, so neither outlives it.
 */
#include "board/board_query.h"

#include <memory>
#include <thread>

#include "board/board_state.h"
#include "board/commands.h"
#include "board/reply_reader.h"
#include "board/serial_link.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

std::shared_ptr<SerialPort> connectForQuery(bool waitForConnection) {
  Clock& clock = *env().clock;
  const std::shared_ptr<StopSignal> stop = boardRunStop.get();
  const auto first = clock.now();
  std::shared_ptr<SerialPort> port = connectToSerial();
  // The first scan runs whatever the stop signal says; stop and time limit are tested only between
  // scans, so a scan begun just before the limit still finishes.
  while (!port && waitForConnection && !stop->fired() && clock.now() - first < kConnectWaitLimit) {
    port = connectToSerial();
  }
  return port;
}

}  // namespace

std::string writeAndReadDruv6Result(const std::string& name, bool waitForConnection, const std::string& pattern) {
  std::shared_ptr<SerialPort> port = connectForQuery(waitForConnection);
  if (!port) return kCannotConnect;

  druv6ReadRoutineEnabled = true;
  auto slot = std::make_shared<ReplySlot>();
  std::thread reader([lines = std::make_shared<LineReader>(port), slot, pattern, name] {
    readDruv6ResultRoutine(*lines, *slot, pattern, name);
  });
  // Gives the reader time to be listening before the question goes out.
  env().clock->sleepFor(kReplyReaderStartPause);
  logln(name + ": Start reading from serial");
  Status s = port->write(druv6::kGet + name + druv6::kLineEnd);
  // A failed write does not end the query: the stopper still has to run, and the reader ends with
  // the port.
  if (!s.ok()) logf("Failed to write to serial port: %v", s);

  // The stop closes the port, which ends the reader when no reply came.
  std::thread stopper([port] { takeDruv6OutOfService(port, kQueryStopDelay); });
  reader.join();
  std::string text;
  slot->get(&text);
  // The stopper's 1100 ms began before the reader was joined, so they have passed within these
  // 1300 ms. A reply after 200 ms thus returns after about 1500 ms.
  env().clock->sleepFor(kQueryEndPause);
  stopper.join();
  return text;
}

std::string getDruv6Firmware(bool waitForConnection) {
  return writeAndReadDruv6Result(druv6::kVersionName, waitForConnection, druv6::kVersionPattern);
}

std::string getDruv6PartNumber() {
  return writeAndReadDruv6Result(druv6::kPartNumberName, false, druv6::kPartNumberPattern);
}

std::string getDruv6TarnPartNumber() {
  return writeAndReadDruv6Result(druv6::kTarnPartNumberName, false, druv6::kTarnPartNumberPattern);
}

std::string readDruv6Result(LineReader& reader) {
  std::string line;
  Status s = reader.readLine(&line);
  if (!s.ok()) {
    logf("Failed to read from serial port: %v", s);
    return "";
  }
  logln("Received from serial port: " + line);
  return line;
}

}  // namespace act
