// The product info upload's state as the pages and replies put it in words.
// Stateless.
#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"
#include "productdata/upload_schedule.h"

namespace act {

// A failed try as the operator reads it: "HTTP 500" when the server answered
// with status 500 (refusedWith), else the error itself; its code is kept.
Status uploadRefusal(const Status& failed, long refusedWith);

// The reason of a failed try in words: the error's text, or "refused without
// a reason" when it has none.
std::string uploadReason(const Status& failed);

// "uploaded to the manufacturing server at 14:02", "waiting for the
// manufacturing server since 14:00 (5 tries): HTTP 500", "sending to the
// manufacturing server since 14:00", or "" when nothing was ever sent. Times
// are local, with the date when it is not the day of now.
std::string uploadStateWords(const UploadState& state, std::chrono::system_clock::time_point now);

// What a save's reply says of its first try: "" when the server accepted it,
// else "upload pending: <reason>; retrying".
std::string uploadPendingNote(const Status& firstTry);

}  // namespace act
