// The error of a failed system call: "op path: reason", or "op: reason" for a
// call on no path, the reason being the C library's text for the error
// number. Pure; safe from any thread.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/status.h"

namespace act {

// A missing file or program is NotFound; every other refusal an I/O error.
inline Status systemStatus(int err, std::string message) {
  return err == ENOENT ? Status::NotFound(std::move(message)) : Status::IoError(std::move(message));
}

// How the reason is written: as the C library has it ("open x: No such file or
// directory"), or with a lower-case first letter ("open config.json: no such
// file or directory"), as the whole-file reads and writes report it.
enum class ReasonCase { asIs, lowerFirst };

inline Status systemError(std::string_view op, std::string_view path, int err,
                          ReasonCase reasonCase = ReasonCase::asIs) {
  std::string reason = std::strerror(err);
  if (reasonCase == ReasonCase::lowerFirst && !reason.empty()) reason[0] = toLowerAscii(reason[0]);
  return systemStatus(err, std::string(op) + " " + std::string(path) + ": " + reason);
}

inline Status systemError(std::string_view op, int err) {
  return systemStatus(err, std::string(op) + ": " + std::strerror(err));
}

}  // namespace act
