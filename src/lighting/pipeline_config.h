// pipeline-config.json: the lighting and trigger settings of the board.
//
// The configuration in effect lives in a store that main builds and hands to
// the board's initialisation, the lighting, the illuminator status task and
// the set-config endpoint: readers take a copy, the set-config endpoint
// replaces it whole. The store is safe for concurrent use without external
// synchronization.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/status.h"

namespace act {

struct PipelineConfig {
  std::string TriggerMode;
  std::string LedMode;
  double Latitude = 0;
  double Longitude = 0;
  int64_t SunriseOffset = 0;  // minutes added to sunrise
  int64_t SunsetOffset = 0;   // minutes taken from sunset
  int64_t IlmIntensity = 0;
  int64_t LedIntensity = 0;
  bool Led1On = false;
  bool Led1Af = false;
  int64_t Led1Intensity = 0;
  bool LedMi = false;
  bool IlmStatusEnabled = false;
};

class PipelineConfigStore {
 public:
  // A copy of the configuration in effect.
  PipelineConfig get() const;
  void set(const PipelineConfig& config);
  // Changes the configuration in effect in place, so no other writer's change
  // made meanwhile is lost.
  void update(const std::function<void(PipelineConfig&)>& change);

 private:
  mutable Mutex mutex_;
  PipelineConfig config_ ACT_GUARDED_BY(mutex_);
};

// Applies the text of pipeline-config.json to *config. A valid text sets every
// field, an absent key giving the first six empty, 0 or false and the optional
// ones their defaults (intensities 100, LED 1 and its "mi" output on, "af"
// output and status polling off); an invalid text gives the optional fields
// their defaults and leaves the other six as they were.
void applyPipelineConfigFile(std::string_view text, PipelineConfig* config);

// Reads pipeline-config.json into the configuration in effect in store, as
// applyPipelineConfigFile; a missing file counts as an invalid one. Never fails.
void readPipelineConfig(PipelineConfigStore& store);

// Decodes a configuration as the set-config endpoint receives it: every field
// from text, absent ones empty, 0 or false. Returns the decoding error, and
// leaves *out alone, when text is not a whole valid configuration.
Status parsePipelineConfig(const std::string& text, PipelineConfig* out);

// Writes config to pipeline-config.json with all thirteen keys in order.
// Returns the error of writing; the old file stays on failure.
Status writePipelineConfig(const PipelineConfig& config);

}  // namespace act
