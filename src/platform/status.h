// Status: the one error value of the service, returned beside a result.
//
// An OK status carries no message; an error carries a code that callers
// branch on and the text that they log or show ("Error 500", "Path not
// found", a parser or system message). Nothing decides on the text.
// Immutable once made; safe to copy and share between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace act {

// The error of a wait on a program or a peer that the service's stop cut short.
inline constexpr char kServiceStopping[] = "stopped: the service is stopping";

enum class StatusCode {
  kOk,
  kNotFound,      // a file, record, route or peer's object that is not there
  kCorrupt,       // stored or received bytes that do not read as what they claim
  kInvalidInput,  // what a caller, operator or file asked is malformed or out of range
  kUnavailable,   // a peer, device or program that did not answer or refused
  kStopping,      // the service's stop cut the work short
  kIoError,       // the system refused a read, write or call
};

class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  static Status NotFound(std::string message) { return {StatusCode::kNotFound, std::move(message)}; }
  static Status Corrupt(std::string message) { return {StatusCode::kCorrupt, std::move(message)}; }
  static Status InvalidInput(std::string message) { return {StatusCode::kInvalidInput, std::move(message)}; }
  static Status Unavailable(std::string message) { return {StatusCode::kUnavailable, std::move(message)}; }
  static Status Stopping() { return {StatusCode::kStopping, kServiceStopping}; }
  static Status IoError(std::string message) { return {StatusCode::kIoError, std::move(message)}; }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const = delete;  // say ok() so a check reads plainly
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same error with `prefix` before its text ("reading x: " + message).
  Status withPrefix(std::string_view prefix) const {
    return ok() ? *this : Status(code_, std::string(prefix) + message_);
  }
  // The same error with `suffix` after its text (message + ": the program's words").
  Status withSuffix(std::string_view suffix) const {
    return ok() ? *this : Status(code_, message_ + std::string(suffix));
  }

 private:
  Status(StatusCode code, std::string message) : message_(std::move(message)), code_(code) {}
  std::string message_;
  StatusCode code_ = StatusCode::kOk;
};

}  // namespace act
