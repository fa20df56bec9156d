#include "stations/station_evidence.h"

#include <algorithm>

#include "platform/env.h"

namespace act {

void StationEvidence::note(std::string_view fact) {
  const auto at = env().clock->now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::none_of(facts_.begin(), facts_.end(), [&](const ObservedFact& f) { return f.what == fact; }))
    facts_.push_back({std::string(fact), at});
}

bool StationEvidence::has(std::string_view fact) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(facts_.begin(), facts_.end(), [&](const ObservedFact& f) { return f.what == fact; });
}

std::vector<ObservedFact> StationEvidence::facts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return facts_;
}

std::shared_ptr<StationEvidence> SessionEvidence::begin() {
  auto fresh = std::make_shared<StationEvidence>(env().clock->now());
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = fresh;
  return fresh;
}

std::shared_ptr<StationEvidence> SessionEvidence::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

}  // namespace act
