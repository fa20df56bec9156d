// The outcome of an activation, step by step, as the pages show it: in the
// activation's reply and, until the next activation or deactivation, on the
// product page, both with the template fields "Steps" and "Activated".
//
// The last outcome, with whether the last activation saved the record, is
// kept in the activation state that main builds and hands to the activation
// routes; start-up reads it back from the history (last_activation.h). The
// state is safe for concurrent use without external synchronization.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "metrics/outcome_counters.h"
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

// The texts of one kind of step, as the activation makes it.
struct StepText {
  const char* done;
  const char* failed;
  const char* advice;
};

inline constexpr StepText kRecordSavedStep{"Record saved", "Record not saved",
                                           "Check that the data drive is writable and not full, then activate again."};
inline constexpr StepText kUploadStep{"Upload accepted by the manufacturing server",
                                      "Upload not accepted by the manufacturing server",
                                      "Check the network and the manufacturing server, then activate again."};
inline constexpr StepText kHostNameStep{"Host name set", "Host name not set",
                                        "Activate again; if it fails again, call the service engineer."};
inline constexpr StepText kDeviceIdStep{
    "Device id written", "Device id not written",
    "The device needs a home folder with morvo/discovery/: call the service engineer."};
inline constexpr StepText kBoardStep{"I/O board back in service", "I/O board not back in service",
                                     "Check the I/O board's USB cable, re-plug it, then activate again."};
inline constexpr StepText kRecordedStep{"Recorded in the history", "Not recorded in the history",
                                        "Free space on the device's drive or call the service engineer."};
inline constexpr const StepText* kStepTexts[] = {&kRecordSavedStep, &kUploadStep, &kHostNameStep,
                                                 &kDeviceIdStep,    &kBoardStep,  &kRecordedStep};

inline ActivationStep makeStep(const StepText& text, Status result) {
  return {text.done, text.failed, std::move(result), text.advice};
}

struct ActivationOutcome {
  std::vector<ActivationStep> steps;
  // Every step succeeded.
  bool activated() const;
};

// Activations and deactivations run one at a time under the product info's
// activationMutex().
class ActivationState {
 public:
  // The last activation's outcome, read back from the history at start-up;
  // nothing before the first one and after a deactivation.
  std::optional<ActivationOutcome> last() const { return last_.get(); }
  void setLast(std::optional<ActivationOutcome> outcome) { last_.set(std::move(outcome)); }

  // Whether the last activation since start-up saved the record.
  bool activated() const { return activated_.load(); }
  void setActivated(bool saved) { activated_.store(saved); }

  // The activations and the connects recorded, by outcome.
  metrics::OutcomeCounters& activations() { return activations_; }
  const metrics::OutcomeCounters& activations() const { return activations_; }
  metrics::OutcomeCounters& connects() { return connects_; }
  const metrics::OutcomeCounters& connects() const { return connects_; }

 private:
  Guarded<std::optional<ActivationOutcome>> last_;
  std::atomic<bool> activated_{false};
  metrics::OutcomeCounters activations_{"passed", "failed"};
  metrics::OutcomeCounters connects_{"passed", "failed"};
};

// Sets on data "Steps" (one per step: "Step" the text of its success, "Ok",
// "Error", "Advice" when it failed, and "Outcome", the step in words as it
// went) and "Activated" (every step succeeded).
void setOutcomeData(const ActivationOutcome& outcome, TemplateData& data);

}  // namespace act
