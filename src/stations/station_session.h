// StationSession: the session of a station page that the service ends by
// itself once the page stops polling (a closed tab, a crashed browser, a lost
// network): the poll lease, the session's number, whether the last session
// expired, and the record of an abandoned one. The GPIO trigger input, the
// board trigger input and the relay station each keep one.
//
// Its lock (mutex()) is the station's own: begin() and end() are called under
// it, and an expiry holds it from the check that its session is still the one
// going until the station's expiry steps (onExpire) and the abandoned run's
// record are done, so a load, a step or an unload never overlaps an expiry.
// An expiry logs "<station>: no poll from its page for 6 s: <action>", marks
// the session expired, ends it, runs onExpire and tells abandoned.
//
// shutdown() waits for an expiry under way: never call it holding mutex().
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/mutex.h"
#include "stations/poll_lease.h"

namespace act {

// How long a station's session lasts without a poll of its page: three
// missed polls of the relay page (every 2 s), so that the board is back in
// service, initialised and its watchdog armed, within 20 s of the last poll.
inline constexpr std::chrono::milliseconds kStationLeaseTimeout{6000};

// Told of a session whose page stopped polling, with what the service did
// about it in words ("abandoned: the page stopped polling; ..."); it becomes
// a history run of its own. May be empty.
using AbandonedSession = std::function<void(const std::string& what)>;

// What an expiry says, and the words its abandoned run is recorded with.
struct SessionExpiry {
  const char* station;    // names the station in the log line: "Relay test"
  const char* action;     // what the service does about it, in the log line
  const char* abandoned;  // handed to AbandonedSession
};

class StationSession {
 public:
  // onExpire: the station's steps when its session expired, run with mutex()
  // held once the session has ended.
  StationSession(SessionExpiry words, AbandonedSession abandoned, std::function<void()> onExpire);
  StationSession(const StationSession&) = delete;
  StationSession& operator=(const StationSession&) = delete;

  Mutex& mutex() ACT_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Starts a new session (the one going ends without its expiry) that lasts
  // kStationLeaseTimeout without a renewal; the last one's expiry is forgotten.
  void begin() ACT_REQUIRES(mutex_);
  // Ends the session going without its expiry; nothing when none is going.
  void end() ACT_REQUIRES(mutex_);
  // A poll of the page or a step: the session goes on for kStationLeaseTimeout more.
  void renew() { polls_.renew(); }
  // The last session ended because its page stopped polling.
  bool expired() const { return expired_.load(); }
  // Ends the lease's task and waits for it (and an expiry under way).
  void shutdown() ACT_EXCLUDES(mutex_) { polls_.shutdown(); }

 private:
  void expire(uint64_t session) ACT_EXCLUDES(mutex_);  // the lease's action

  const SessionExpiry words_;
  const AbandonedSession abandoned_;
  const std::function<void()> onExpire_;
  Mutex mutex_;
  uint64_t session_ ACT_GUARDED_BY(mutex_) = 0;  // the lease's number of the session going; 0 when none
  std::atomic<bool> expired_{false};
  PollLease polls_;  // last: its action uses the members above
};

}  // namespace act
