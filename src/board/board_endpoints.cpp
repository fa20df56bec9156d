#include "board/board_endpoints.h"

#include <initializer_list>
#include <utility>

#include "board/board_commands.h"
#include "board/device_info.h"
#include "board/firmware_update.h"
#include "history/history.h"
#include "json/writer.h"
#include "lighting/pipeline_config.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// Writes an object of text members, given in key order.
void replyTexts(Response& response, std::initializer_list<std::pair<const char*, std::string>> members) {
  // Members are written in the order given, with no sorting here, so callers must list the keys
  // alphabetically.
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  for (const auto& [key, value] : members) w.key(key).string(value);
  w.endObject();
  response.write(w.text());
}

const char* text(bool b) { return b ? "true" : "false"; }

// The last path element of the name the client gave.
std::string baseName(const std::string& name) {
  // For example "build/fw.bin" gives "fw.bin", and a name without a slash comes back whole.
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// OK when the request carries a usable firmware file; InvalidInput and why not otherwise.
Status checkUploadedFile(const Request& request, const UploadedFile* file) {
  if (file == nullptr) {
    return Status::InvalidInput(request.header("Content-Type").starts_with("multipart/form-data")
                                    ? std::string("no file in the form field \"") + kFirmwareField + "\""
                                    : "the request is not a multipart form");
  }
  return file->error.empty() ? Status::OK() : Status::InvalidInput(file->error);
}

// Answers 503 with reason in plain text and logs it as one line: the same
// refusal repeated folds in the log.
void refuse(const char* route, const std::string& reason, Response& response) {
  logln(LogLevel::warning, std::string(route) + " refused: " + reason);
  replyPlainText(response, 503, reason);
}

// While a station holds the board nothing can reach it: the firmware update
// says so instead of flashing a board that is in use.
bool refusedWhileHeld(const Board& board, const char* route, Response& response) {
  const std::string holder = board.heldBy();
  if (holder.empty()) return false;
  refuse(route,
         "the I/O board is held by " + holder + ", so nothing was sent to it; try again once it has ended",
         response);
  return true;
}

// A command route while the board is out of service (none, scanned for,
// held, lost): 503 and why, rather than 200 with nothing sent.
bool refusedOutOfService(const Board& board, const char* route, Response& response, const std::string& note = "") {
  const Status reach = board.commandsReachBoard();
  if (reach.ok()) return false;
  refuse(route, reach.message() + ", so nothing was sent to it; try again once it is in service" + note, response);
  return true;
}

}  // namespace

Status applyPipelineConfigBody(PipelineConfigStore& config, const std::string& body, Status* saved) {
  PipelineConfig parsed;
  if (Status s = parsePipelineConfig(body, &parsed); !s.ok()) return s;
  *saved = writePipelineConfig(parsed);
  if (!saved->ok()) {
    logln(LogLevel::error, "OnDruv6SetConfig failed on writing:", *saved);
    return Status::OK();
  }
  config.set(parsed);
  return Status::OK();
}

void OnDruv6SetConfig(Board& board, PipelineConfigStore& config, const Request& request, Response& response) {
  Status saved;
  if (Status s = applyPipelineConfigBody(config, request.body, &saved); !s.ok()) {
    logln(LogLevel::error, "OnDruv6SetConfig failed", s);
    response.status = 400;
    response.write("invalid pipeline configuration, nothing changed: " + s.message());
    return;
  }
  if (!saved.ok()) return replyNotSaved(saved, response);
  // The configuration is the device's own: kept, and applied by the board's
  // next initialisation.
  const std::string kept = " (the pipeline configuration was saved: the board's next initialisation applies it)";
  if (refusedOutOfService(board, "OnDruv6SetConfig", response, kept)) return;
  setTriggerModeFromConfig(board, config);
  env().clock->sleepFor(kInitStepPause);
  setLedModeFromConfig(board, config);
  env().clock->sleepFor(kInitStepPause);
}

namespace {

// A second update says so, before the board it holds says it is held.
void refuseSecondUpdate(Response& response) {
  logln(LogLevel::warning, std::string("OnDruv6UpdateFirmware refused: ") + kFirmwareUpdateRunning);
  replyPlainText(response, 409, kFirmwareUpdateRunning);
}

}  // namespace

void OnDruv6UpdateFirmware(Board& board, const Request& request, Response& response) {
  if (firmwareUpdateRunning()) return refuseSecondUpdate(response);
  if (refusedWhileHeld(board, "OnDruv6UpdateFirmware", response)) return;
  const UploadedFile* file = request.file(kFirmwareField);
  if (Status s = checkUploadedFile(request, file); !s.ok()) {
    logln(LogLevel::error, "OnDruv6UpdateFirmware failed on reading file: ", s);
    return;
  }
  const std::string name = baseName(file->filename);
  logln("File name:", name);
  FirmwareUpdateResult result;
  if (!updateDruv6Firmware(board, file->path, name, &result).ok()) return refuseSecondUpdate(response);
  logln("out:", result.out, "err:", result.err);
  replyTexts(response, {{"stderr", result.err}, {"stdout", result.out}});
}

void OnDruv6OpenRelay(Board& board, const Request&, Response& response) {
  if (refusedOutOfService(board, "OnDruv6OpenRelay", response)) return;
  openRelay(board);
}

void OnDruv6SendWiegand(Board& board, const Request& request, Response& response) {
  if (refusedOutOfService(board, "OnDruv6SendWiegand", response)) return;
  sendWiegand(board, request.param("code").value_or(""));
}

void OnDruv6GetFirmware(const Board& board, const Request&, Response& response) {
  const std::optional<BoardAnswer> version = board.awaitFirmware(kVersionReadBound);
  replyTexts(response, {{"druv6firmware", version ? version->shown() : ""}, {"in_service", text(board.state() == BoardState::inService)}});
}

void OnDruv6GetIlmStatus(const Board& board, const Request&, Response& response) {
  const DeviceInfoState& state = board.deviceInfo();
  replyTexts(response, {{"device_info", state.lastDeviceInfo.get()},
                        {"ready", text(state.deviceInfoReceived)},
                        {"status", text(state.ilmStatus)}});
}

}  // namespace act
