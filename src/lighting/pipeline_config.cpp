#include "lighting/pipeline_config.h"

#include "json/fields.h"
#include "platform/file_util.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

// The thirteen keys of the file, in the order they are written.
constexpr json::Field<PipelineConfig> kFields[] = {
    {"trigger_mode", &PipelineConfig::TriggerMode},
    {"led_mode", &PipelineConfig::LedMode},
    {"latitude", &PipelineConfig::Latitude},
    {"longitude", &PipelineConfig::Longitude},
    {"sunrise_offset", &PipelineConfig::SunriseOffset},
    {"sunset_offset", &PipelineConfig::SunsetOffset},
    {"ilm_intensity", &PipelineConfig::IlmIntensity},
    {"led_intensity", &PipelineConfig::LedIntensity},
    {"led1_on", &PipelineConfig::Led1On},
    {"led1_af", &PipelineConfig::Led1Af},
    {"led1_intensity", &PipelineConfig::Led1Intensity},
    {"led_mi", &PipelineConfig::LedMi},
    {"ilm_status_enabled", &PipelineConfig::IlmStatusEnabled},
};

// The values the file gives the last seven fields when it lacks their keys
// (or gives them as null); the first six then stay empty or 0.
void setFileDefaults(PipelineConfig* c) {
  c->IlmIntensity = 100;
  c->LedIntensity = 100;
  c->Led1On = true;
  c->Led1Af = false;
  c->Led1Intensity = 100;
  c->LedMi = true;
  c->IlmStatusEnabled = false;
}

}  // namespace

PipelineConfig PipelineConfigStore::get() const {
  MutexLock lock(mutex_);
  return config_;
}

void PipelineConfigStore::set(const PipelineConfig& config) {
  MutexLock lock(mutex_);
  config_ = config;
}

void PipelineConfigStore::update(const std::function<void(PipelineConfig&)>& change) {
  MutexLock lock(mutex_);
  change(config_);
}

void applyPipelineConfigFile(std::string_view text, PipelineConfig* config) {
  PipelineConfig read;
  // Defaults go in before decoding so that present keys overwrite them: {"led_intensity": 40}
  // gives LedIntensity 40 and IlmIntensity 100.
  setFileDefaults(&read);
  json::RecordReader reader = json::RecordReader::fromText(text);
  json::readFields(reader, kFields, &read);
  if (reader.status().ok()) {
    *config = read;
  } else {
    setFileDefaults(config);
  }
}

void readPipelineConfig(PipelineConfigStore& store) {
  std::string text;
  // The disk is read before the store is locked, so readers do not wait for it.
  const bool read = readWholeFile(kPipelineConfigFile, &text).ok();
  store.update([&](PipelineConfig& c) {
    if (read) {
      applyPipelineConfigFile(text, &c);
    } else {
      setFileDefaults(&c);
    }
  });
}

Status parsePipelineConfig(const std::string& text, PipelineConfig* out) {
  // Without setFileDefaults, an absent led_intensity stays 0 here, not 100.
  PipelineConfig c;
  json::RecordReader reader = json::RecordReader::fromText(text);
  json::readFields(reader, kFields, &c);
  if (!reader.status().ok()) return reader.status();
  *out = c;
  return Status::OK();
}

Status writePipelineConfig(const PipelineConfig& c) {
  json::Writer w(json::Writer::Layout::Indented);
  json::writeObject(w, kFields, c);
  if (!w.status().ok()) return w.status();
  return writeFileAtomically(kPipelineConfigFile, w.text());
}

}  // namespace act
