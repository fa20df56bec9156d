/*
 * Turns upload results and the schedule's state into short texts for operators. uploadRefusal and
 * uploadReason word a single failure, and uploadStateWords and uploadPendingNote build their
 * sentences on uploadReason, so an empty error reads the same in both.
 */
#include "productdata/upload_words.h"

#include <fmt/format.h>

#include <ctime>

namespace act {
namespace {

std::tm localTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  return local;
}

std::string shortTime(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now) {
  const std::tm at = localTime(t), today = localTime(now);
  const std::string clock = fmt::format("{:02}:{:02}", at.tm_hour, at.tm_min);
  // The day of the year repeats annually, so the year must match too.
  if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) return clock;
  // tm_year counts from 1900 and tm_mon from 0: 124 and 2 give 2024-03.
  return fmt::format("{:04}-{:02}-{:02} ", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday) + clock;
}

}  // namespace

Status uploadRefusal(const Status& failed, long refusedWith) {
  // Status 0 means there is no HTTP answer to quote, so the error passes through unchanged.
  if (failed.ok() || refusedWith == 0) return failed;
  return Status::Unavailable("HTTP " + std::to_string(refusedWith));
}

std::string uploadReason(const Status& failed) {
  return failed.message().empty() ? "refused without a reason" : failed.message();
}

std::string uploadStateWords(const UploadState& state, std::chrono::system_clock::time_point now) {
  // Pending comes first, so an earlier acceptance is not shown while a newer text waits.
  if (state.pending) {
    const std::string since = state.pendingSince ? " since " + shortTime(*state.pendingSince, now) : "";
    if (state.tries == 0) return "sending to the manufacturing server" + since;
    return "waiting for the manufacturing server" + since + " (" + std::to_string(state.tries) +
           (state.tries == 1 ? " try): " : " tries): ") + uploadReason(Status::Unavailable(state.lastError));
  }
  if (state.acceptedAt) return "uploaded to the manufacturing server at " + shortTime(*state.acceptedAt, now);
  return "";
}

std::string uploadPendingNote(const Status& firstTry) {
  return firstTry.ok() ? "" : "upload pending: " + uploadReason(firstTry) + "; retrying";
}

}  // namespace act
