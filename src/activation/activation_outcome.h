// The outcome of an activation, step by step, as the pages show it: in the
// activation's reply and, until the next activation or deactivation, on the
// product page, both with the template fields "Steps" and "Activated".
//
// The last outcome is process-wide and kept in memory only (a restart forgets
// it). Safe for concurrent use without external synchronization.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "service/templates.h"

namespace act {

// One step: what it does when it succeeds ("Record saved"), the same in
// words when it fails ("Record not saved"), how it went, and what the
// operator can do after a failure.
struct ActivationStep {
  std::string done;
  std::string failed;
  Status result;
  std::string advice;
};

struct ActivationOutcome {
  std::vector<ActivationStep> steps;
  // Every step succeeded.
  bool activated() const;
};

// The last activation's outcome since start-up; nothing before the first one
// and after a deactivation.
std::optional<ActivationOutcome> lastActivation();
void setLastActivation(std::optional<ActivationOutcome> outcome);

// Sets on data "Steps" (one per step: "Step" the text of its success, "Ok",
// "Error", "Advice" when it failed, and "Outcome", the step in words as it
// went) and "Activated" (every step succeeded).
void setOutcomeData(const ActivationOutcome& outcome, TemplateData& data);

}  // namespace act
