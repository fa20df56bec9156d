// pipeline-config.json in both of its readings: the file read at start-up
// (defaults for missing keys) and the set-config endpoint's body, which is
// written back to the file and must read back unchanged.
#include "fuzz/support.h"
#include "lighting/pipeline_config.h"
#include "platform/file_util.h"

namespace {

bool same(const act::PipelineConfig& a, const act::PipelineConfig& b) {
  return a.TriggerMode == b.TriggerMode && a.LedMode == b.LedMode && a.Latitude == b.Latitude &&
         a.Longitude == b.Longitude && a.SunriseOffset == b.SunriseOffset && a.SunsetOffset == b.SunsetOffset &&
         a.IlmIntensity == b.IlmIntensity && a.LedIntensity == b.LedIntensity && a.Led1On == b.Led1On &&
         a.Led1Af == b.Led1Af && a.Led1Intensity == b.Led1Intensity && a.LedMi == b.LedMi &&
         a.IlmStatusEnabled == b.IlmStatusEnabled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  act::fuzz::InWorkdir here;
  const std::string text(act::fuzz::text(data, size));
  act::PipelineConfig fromFile;
  act::applyPipelineConfigFile(text, &fromFile);

  act::PipelineConfig body;
  if (!act::parsePipelineConfig(text, &body).ok()) return 0;
  FUZZ_CHECK(act::writePipelineConfig(body).ok());
  std::string written;
  FUZZ_CHECK(act::readWholeFile("pipeline-config.json", &written).ok());
  act::PipelineConfig again;
  FUZZ_CHECK(act::parsePipelineConfig(written, &again).ok());
  FUZZ_CHECK(same(body, again));
  // All thirteen keys are written, so the file reading finds no default to apply.
  act::PipelineConfig reread;
  act::applyPipelineConfigFile(written, &reread);
  FUZZ_CHECK(same(body, reread));
  return 0;
}
