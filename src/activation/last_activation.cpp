#include "activation/last_activation.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace act {
namespace {

// How many of the newest activation runs are looked through for one that
// changed the device.
constexpr int kRunsLookedAt = 20;

const StepText* textOf(std::string_view done) {
  for (const StepText* text : kStepTexts)
    if (done == text->done) return text;
  return nullptr;
}

}  // namespace

std::optional<ActivationOutcome> outcomeOfRun(const Run& run) {
  ActivationOutcome outcome;
  for (const RunStep& step : run.steps) {
    const Status result = step.outcome == kPassed ? Status::OK() : Status::Unavailable(step.detail);
    const StepText* text = textOf(step.name);
    if (text == nullptr) return std::nullopt;  // a refusal before anything changed
    outcome.steps.push_back(makeStep(*text, result));
  }
  if (outcome.steps.empty()) return std::nullopt;
  return outcome;
}

void restoreLastActivation(const History& history, ProductInfoStore& info, ActivationState& state) {
  const RunStore* store = history.store();
  if (store == nullptr) return;  // its opening logged why
  constexpr int64_t kNewest = std::numeric_limits<int64_t>::max();
  std::vector<Run> deactivations, activations;
  Status s = store->batch(RunFilter{RunKind::Deactivation, "", ""}, kNewest, 1, &deactivations);
  if (s.ok()) s = store->batch(RunFilter{RunKind::Activation, "", ""}, kNewest, kRunsLookedAt, &activations);
  if (!s.ok()) {
    logln(LogLevel::error, "The last activation could not be read from the history:", s);
    return;
  }
  const int64_t deactivated = deactivations.empty() ? 0 : deactivations.front().id;
  for (const Run& run : activations) {
    if (run.id < deactivated) return;
    if (std::optional<ActivationOutcome> outcome = outcomeOfRun(run)) {
      info.setActivationFailed(!outcome->activated());
      if (!outcome->activated())
        logln(LogLevel::warning, "The last activation did not succeed: the device is not activated");
      state.setLast(std::move(outcome));
      return;
    }
  }
}

}  // namespace act
