/*
 * Turns an activation's steps into template fields and derives the overall verdict from their
 * results.
 */
#include "activation/activation_outcome.h"

#include <algorithm>

namespace act {

bool ActivationOutcome::activated() const {
  // True for no steps at all, so the product page sets "Activated" to false itself when no outcome
  // is known.
  return std::all_of(steps.begin(), steps.end(), [](const ActivationStep& s) { return s.result.ok(); });
}

void setOutcomeData(const ActivationOutcome& outcome, TemplateData& data) {
  TemplateData list{TemplateData::type::list};
  for (const auto& step : outcome.steps) {
    const bool ok = step.result.ok();
    TemplateData s;
    s.set("Step", step.done);
    s.set("Ok", ok);
    s.set("Error", step.result.message());
    s.set("Advice", ok ? std::string() : step.advice);
    s.set("Outcome", ok ? step.done : step.failed);
    list.push_back(s);
  }
  data.set("Steps", list);
  data.set("Activated", outcome.activated());
}

}  // namespace act
