// StationEvidence: what the service itself observed during one station
// session (a trigger event from the board, a level of the GPIO input, the
// board confirming the relay), each fact with the time it was first seen.
// A station's "passed" is accepted only when its session's evidence holds the
// facts the station needs; a new session starts with a fresh object, so
// nothing seen before counts. Facts are kept in the order first seen, each
// once, so the list stays small however long a session lasts.
//
// Safe for concurrent use without external synchronization.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"

namespace act {

// The facts the stations note. Shown to the operator and kept in the run
// history as they stand.
inline constexpr char kFactTriggerEvent[] = "trigger event from the I/O board";
inline constexpr char kFactInputLow[] = "input read inactive (0)";
inline constexpr char kFactInputHigh[] = "input read active (1)";
inline constexpr char kFactRelayOn[] = "relay 1 on confirmed by the I/O board";
inline constexpr char kFactRelayOff[] = "relay 1 off confirmed by the I/O board";

struct ObservedFact {
  std::string what;  // one of the kFact texts
  std::chrono::system_clock::time_point at;  // when it was first seen (the clock seam's time)
};

class StationEvidence {
 public:
  // A session begun at started (none: the empty evidence before any session).
  explicit StationEvidence(std::optional<std::chrono::system_clock::time_point> started = std::nullopt)
      : started_(started) {}
  std::optional<std::chrono::system_clock::time_point> started() const { return started_; }
  // Records fact at the clock's current time, unless it was seen before in
  // this session (the first time is kept).
  void note(std::string_view fact);
  // Whether fact was seen in this session.
  bool has(std::string_view fact) const;
  // Every fact seen, in the order first seen.
  std::vector<ObservedFact> facts() const;

 private:
  const std::optional<std::chrono::system_clock::time_point> started_;
  mutable Mutex mutex_;
  std::vector<ObservedFact> facts_ ACT_GUARDED_BY(mutex_);
};

// A station's present or last session's evidence. Safe for concurrent use.
class SessionEvidence {
 public:
  // Starts a session with nothing seen, begun now (the clock seam's time);
  // returns its evidence.
  std::shared_ptr<StationEvidence> begin();
  // The evidence of the present or last session (empty before the first).
  std::shared_ptr<StationEvidence> current() const;

 private:
  mutable Mutex mutex_;
  std::shared_ptr<StationEvidence> current_ ACT_GUARDED_BY(mutex_) = std::make_shared<StationEvidence>();
};

}  // namespace act
