// Status: the one error value of the service, returned beside a result.
//
// An OK status carries no message; an error carries the text that callers log
// or show ("Error 500", "Path not found", a parser or system message).
// Immutable once made; safe to copy and share between threads.
#pragma once

#include <string>
#include <utility>

namespace act {

class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), true); }

  bool ok() const { return !failed_; }
  explicit operator bool() const = delete;  // say ok() so a check reads plainly
  const std::string& message() const { return message_; }

 private:
  Status(std::string message, bool failed) : message_(std::move(message)), failed_(failed) {}
  std::string message_;
  bool failed_ = false;
};

// The error of a wait on a program or a peer that the service's stop cut short.
inline constexpr char kServiceStopping[] = "stopped: the service is stopping";

}  // namespace act
