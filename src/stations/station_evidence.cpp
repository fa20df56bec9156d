/*
 * Keeps a session's facts in a short list searched under a lock, and replaces the whole object
 * when a session begins; shared ownership keeps the earlier evidence valid for whoever still holds
 * it.
 */
#include "stations/station_evidence.h"

#include <algorithm>

#include "platform/env.h"

namespace act {

// A fact noted twice keeps its first entry and time, because the later call finds it and adds
// nothing.
void StationEvidence::note(std::string_view fact) {
  const auto at = env().clock->now();
  MutexLock lock(mutex_);
  if (std::none_of(facts_.begin(), facts_.end(), [&](const ObservedFact& f) { return f.what == fact; }))
    facts_.push_back({std::string(fact), at});
}

bool StationEvidence::has(std::string_view fact) const {
  MutexLock lock(mutex_);
  return std::any_of(facts_.begin(), facts_.end(), [&](const ObservedFact& f) { return f.what == fact; });
}

std::vector<ObservedFact> StationEvidence::facts() const {
  MutexLock lock(mutex_);
  return facts_;
}

std::shared_ptr<StationEvidence> SessionEvidence::begin() {
  auto fresh = std::make_shared<StationEvidence>(env().clock->now());
  MutexLock lock(mutex_);
  current_ = fresh;
  return fresh;
}

std::shared_ptr<StationEvidence> SessionEvidence::current() const {
  MutexLock lock(mutex_);
  return current_;
}

}  // namespace act
