/*
 * Keeps the names and the counters in two arrays of equal length and order, so the index at which
 * a name is found is also the index of its counter.
 */
#include "metrics/outcome_counters.h"

namespace act::metrics {

OutcomeCounters::OutcomeCounters(std::initializer_list<const char*> outcomes)
    : outcomes_(outcomes.begin(), outcomes.end()), counters_(new Counter[outcomes.size()]) {}

void OutcomeCounters::count(const std::string& outcome) {
  for (size_t i = 0; i < outcomes_.size(); ++i) {
    if (outcomes_[i] == outcome) return counters_[i].inc();
  }
}

void OutcomeCounters::addTo(Registry& registry, const std::string& name, const std::string& help) const {
  for (size_t i = 0; i < outcomes_.size(); ++i) registry.add(name, help, counters_[i], {{"outcome", outcomes_[i]}});
}

}  // namespace act::metrics
