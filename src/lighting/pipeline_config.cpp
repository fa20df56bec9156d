#include "lighting/pipeline_config.h"

#include <mutex>

#include "json/record_reader.h"
#include "json/writer.h"
#include "platform/file_util.h"
#include "platform/workdir_files.h"

namespace act {
namespace {


struct Store {
  std::mutex mutex;
  PipelineConfig config;
};

Store& store() {
  static Store s;
  return s;
}

// Reads the thirteen keys into a record whose fields are plain or optional.
template <class Record>
void readFields(json::RecordReader& r, Record& c) {
  r.read("trigger_mode", &c.TriggerMode);
  r.read("led_mode", &c.LedMode);
  r.read("latitude", &c.Latitude);
  r.read("longitude", &c.Longitude);
  r.read("sunrise_offset", &c.SunriseOffset);
  r.read("sunset_offset", &c.SunsetOffset);
  r.read("ilm_intensity", &c.IlmIntensity);
  r.read("led_intensity", &c.LedIntensity);
  r.read("led1_on", &c.Led1On);
  r.read("led1_af", &c.Led1Af);
  r.read("led1_intensity", &c.Led1Intensity);
  r.read("led_mi", &c.LedMi);
  r.read("ilm_status_enabled", &c.IlmStatusEnabled);
}

void applyOptional(const DefPipelineConfig& d, PipelineConfig& c) {
  c.IlmIntensity = d.IlmIntensity.value_or(100);
  c.LedIntensity = d.LedIntensity.value_or(100);
  c.Led1On = d.Led1On.value_or(true);
  c.Led1Af = d.Led1Af.value_or(false);
  c.Led1Intensity = d.Led1Intensity.value_or(100);
  c.LedMi = d.LedMi.value_or(true);
  c.IlmStatusEnabled = d.IlmStatusEnabled.value_or(false);
}

}  // namespace

PipelineConfig pipelineConfig() {
  std::lock_guard<std::mutex> lock(store().mutex);
  return store().config;
}

void setPipelineConfig(const PipelineConfig& config) {
  std::lock_guard<std::mutex> lock(store().mutex);
  store().config = config;
}

void updatePipelineConfig(const std::function<void(PipelineConfig&)>& change) {
  std::lock_guard<std::mutex> lock(store().mutex);
  change(store().config);
}

void applyPipelineConfigFile(std::string_view text, PipelineConfig* config) {
  PipelineConfig& c = *config;
  DefPipelineConfig d;
  json::RecordReader reader = json::RecordReader::fromText(text);
  readFields(reader, d);
  if (reader.status().ok()) {
    c.TriggerMode = d.TriggerMode;
    c.LedMode = d.LedMode;
    c.Latitude = d.Latitude;
    c.Longitude = d.Longitude;
    c.SunriseOffset = d.SunriseOffset;
    c.SunsetOffset = d.SunsetOffset;
  } else {
    d = DefPipelineConfig();
  }
  applyOptional(d, c);
}

void readPipelineConfig() {
  PipelineConfig c = pipelineConfig();
  std::string text;
  if (readWholeFile(kPipelineConfigFile, &text).ok()) {
    applyPipelineConfigFile(text, &c);
  } else {
    applyOptional(DefPipelineConfig(), c);
  }
  setPipelineConfig(c);
}

Status parsePipelineConfig(const std::string& text, PipelineConfig* out) {
  PipelineConfig c;
  json::RecordReader reader = json::RecordReader::fromText(text);
  readFields(reader, c);
  if (!reader.status().ok()) return reader.status();
  *out = c;
  return Status::OK();
}

Status writePipelineConfig(const PipelineConfig& c) {
  json::Writer w(json::Writer::Layout::Indented);
  w.beginObject();
  w.key("trigger_mode").string(c.TriggerMode);
  w.key("led_mode").string(c.LedMode);
  w.key("latitude").number(c.Latitude);
  w.key("longitude").number(c.Longitude);
  w.key("sunrise_offset").integer(c.SunriseOffset);
  w.key("sunset_offset").integer(c.SunsetOffset);
  w.key("ilm_intensity").integer(c.IlmIntensity);
  w.key("led_intensity").integer(c.LedIntensity);
  w.key("led1_on").boolean(c.Led1On);
  w.key("led1_af").boolean(c.Led1Af);
  w.key("led1_intensity").integer(c.Led1Intensity);
  w.key("led_mi").boolean(c.LedMi);
  w.key("ilm_status_enabled").boolean(c.IlmStatusEnabled);
  w.endObject();
  if (!w.status().ok()) return w.status();
  return writeFileAtomically(kPipelineConfigFile, w.text());
}

}  // namespace act
