// Flashing new firmware onto the DRUV6 board: the checks of an uploaded file,
// the copy into the work folder and the run of the flashing script, with the
// board taken out of service around it.
//
// updateDruv6Firmware runs on an HTTP handler's task, one update at a time:
// the updates share the work folder and the board, so one asked for while
// another runs is refused. The checks are pure apart from reading the stored
// file and logging; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "platform/status.h"

namespace act {

// Name pattern of a firmware file; the "." before "bin" matches any character.
inline constexpr char kFirmwareNamePattern[] = R"(^DRUV6_V[0-9\.]*.bin$)";

// Checks name against kFirmwareNamePattern. Returns OK when it matches;
// InvalidInput "NAME doesn't have a valid firmware file name" otherwise.
Status CheckDruv6FileName(const std::string& name);

// Checks the stored file's content: it must hold "DRUV6" and the version text
// (name without every "DRUV6_V" and ".bin"). Returns OK; InvalidInput "Is not
// a valid firmware file" when the file cannot be read or lacks either text.
Status CheckDruv6File(const std::string& path, const std::string& name);

// Copies the regular file source to destination (created or truncated, mode
// 0666 before the umask). Returns OK with *copied the byte count; the stat,
// "not a regular file", open or copy error otherwise.
Status copyFile(const std::string& source, const std::string& destination, int64_t* copied);

// What the flashing produced: the texts of the reply.
struct FirmwareUpdateResult {
  std::string out;
  std::string err;
};

// Why an update asked for while another runs is refused.
inline constexpr char kFirmwareUpdateRunning[] =
    "a firmware update is already running; try again once it has ended";

// Whether an update runs now (a second one would be refused).
bool firmwareUpdateRunning();

// Stores the upload (at uploadPath, named name by the client) under the work
// folder, checks it and, when it passes, takes the board (a lease), runs the
// flashing script through sudo with the stored path as its argument and gives
// the board back whatever the script did. Returns OK with *result the
// script's output and error texts, or an empty output and the reason the file
// was refused; Unavailable (kFirmwareUpdateRunning) when another update runs,
// and nothing is then touched.
Status updateDruv6Firmware(Board& board, const std::string& uploadPath, const std::string& name,
                           FirmwareUpdateResult* result);

}  // namespace act
