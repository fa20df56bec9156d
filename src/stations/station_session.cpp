/*
 * Matches the lease's session numbers against the station's own under mutex_, so that an expiry
 * arriving late on the lease's thread does nothing.
 */
#include "stations/station_session.h"

#include "platform/log.h"

namespace act {

StationSession::StationSession(SessionExpiry words, AbandonedSession abandoned, std::function<void()> onExpire)
    : words_(words),
      abandoned_(std::move(abandoned)),
      onExpire_(std::move(onExpire)),
      polls_(kStationLeaseTimeout, [this](uint64_t session) { expire(session); }) {}

void StationSession::begin() {
  expired_ = false;
  session_ = polls_.begin();
}

void StationSession::end() {
  polls_.end();
  session_ = 0;
}

// If session 3 runs out while begin() holds the lock and starts session 4, this call gets 3, finds
// 4 in session_ and returns.
void StationSession::expire(uint64_t session) {
  MutexLock lock(mutex_);
  if (session != session_) return;  // ended, or begun again, meanwhile
  logln(LogLevel::warning, std::string(words_.station) + ": no poll from its page for",
        std::to_string(kStationLeaseTimeout.count() / 1000) + " s: " + words_.action);
  expired_ = true;
  end();
  onExpire_();
  if (abandoned_) abandoned_(words_.abandoned);
}

}  // namespace act
