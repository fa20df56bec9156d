// Counts of one kind of event by its outcome: one counter per outcome of a
// fixed list ("passed", "failed"), each a series of one family with the label
// "outcome". Atomics only; safe from any thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "metrics/registry.h"

namespace act::metrics {

class OutcomeCounters {
 public:
  explicit OutcomeCounters(std::initializer_list<const char*> outcomes);
  // Counts one event of outcome; an outcome not in the list is not counted.
  void count(const std::string& outcome);
  // Registers one series per outcome in the family name.
  void addTo(Registry& registry, const std::string& name, const std::string& help) const;

 private:
  std::vector<std::string> outcomes_;
  std::unique_ptr<Counter[]> counters_;
};

}  // namespace act::metrics
