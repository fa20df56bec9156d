// The outcome of an activation, step by step, as the pages show it: in the
// activation's reply and, until the next activation or deactivation, on the
// product page, both with the template fields "Steps" and "Activated".
//
// The last outcome, with whether the last activation saved the record, is
// kept in the activation state that main builds and hands to the activation
// routes, in memory only (a restart forgets it). The state is safe for
// concurrent use without external synchronization.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.h"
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

class ActivationState {
 public:
  // Held for a whole activation or deactivation, so that they run one at a
  // time; never taken while holding productInfoMutex().
  [[nodiscard]] std::unique_lock<std::mutex> serialize() { return std::unique_lock<std::mutex>(serial_); }

  // The last activation's outcome since start-up; nothing before the first
  // one and after a deactivation.
  std::optional<ActivationOutcome> last() const { return last_.get(); }
  void setLast(std::optional<ActivationOutcome> outcome) { last_.set(std::move(outcome)); }

  // Whether the last activation since start-up saved the record.
  bool activated() const { return activated_.load(); }
  void setActivated(bool saved) { activated_.store(saved); }

 private:
  std::mutex serial_;
  Guarded<std::optional<ActivationOutcome>> last_;
  std::atomic<bool> activated_{false};
};

// Sets on data "Steps" (one per step: "Step" the text of its success, "Ok",
// "Error", "Advice" when it failed, and "Outcome", the step in words as it
// went) and "Activated" (every step succeeded).
void setOutcomeData(const ActivationOutcome& outcome, TemplateData& data);

}  // namespace act
