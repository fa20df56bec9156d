#include "productdata/station_records.h"

#include "json/record_reader.h"
#include "platform/file_util.h"

namespace act {
namespace {

void readInto(json::RecordReader& r, LoadTest& t) {
  r.read("display_name", &t.DisplayName);
  r.read("max_temp", &t.MaxTemp);
  r.read("time_length", &t.TimeLength);
  r.read("tempAO", &t.TempAO);
  r.read("tempCPU", &t.TempCPU);
  r.read("tempGPU", &t.TempGPU);
  r.read("highestTemp", &t.HighestTemp);
  r.read("status", &t.Status);
}

void readInto(json::RecordReader& r, TriggerInputTest& t) {
  r.read("display_name", &t.DisplayName);
  r.read("status", &t.Status);
}

void readInto(json::RecordReader& r, VideoTest& t) {
  r.read("display_name", &t.DisplayName);
  r.read("url", &t.URL);
  r.read("status", &t.Status);
}

void write(json::Writer& w, const LoadTest& t) {
  w.beginObject();
  w.key("display_name").string(t.DisplayName);
  w.key("max_temp").float32(t.MaxTemp);
  w.key("time_length").integer(t.TimeLength);
  w.key("tempAO").float32(t.TempAO);
  w.key("tempCPU").float32(t.TempCPU);
  w.key("tempGPU").float32(t.TempGPU);
  w.key("highestTemp").float32(t.HighestTemp);
  w.key("status").string(t.Status);
  w.endObject();
}

void write(json::Writer& w, const TriggerInputTest& t) {
  w.beginObject();
  w.key("display_name").string(t.DisplayName);
  w.key("status").string(t.Status);
  w.endObject();
}

void write(json::Writer& w, const VideoTest& t) {
  w.beginObject();
  w.key("display_name").string(t.DisplayName);
  w.key("url").string(t.URL);
  w.key("status").string(t.Status);
  w.endObject();
}

}  // namespace

template <class Self, class F>
decltype(auto) StationStore::withRecord(Self& self, Station s, F&& f) {
  switch (s) {
    case Station::LoadTest: return f(self.loadTest_);
    case Station::TriggerInput: return f(self.triggerInput_);
    case Station::Druv6TriggerInput: return f(self.druv6TriggerInput_);
    case Station::RelayTest: return f(self.relay_);
    case Station::LprVideo: return f(self.lprVideo_);
    case Station::OvVideo: return f(self.ovVideo_);
    case Station::StrobeOutput: break;
  }
  return f(self.strobeOutput_);
}

LoadTest StationStore::loadTest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadTest_;
}

void StationStore::updateLoadTest(const std::function<void(LoadTest&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(loadTest_);
  ++version_;
}

VideoTest StationStore::video(Station which) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return which == Station::LprVideo ? lprVideo_ : ovVideo_;
}

std::string StationStore::displayName(Station s) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return withRecord(*this, s, [](const auto& r) { return r.DisplayName; });
}

std::string StationStore::status(Station s) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return withRecord(*this, s, [](const auto& r) { return r.Status; });
}

void StationStore::setStatus(Station s, const std::string& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  withRecord(*this, s, [&](auto& r) { r.Status = status; });
  ++version_;
}

void StationStore::setVideoUrl(Station which, const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  (which == Station::LprVideo ? lprVideo_ : ovVideo_).URL = url;
  ++version_;
}

void StationStore::writeJson(Station s, json::Writer& w) const {
  std::lock_guard<std::mutex> lock(mutex_);
  withRecord(*this, s, [&](const auto& r) { write(w, r); });
}

Status StationStore::readFile(Station s, const std::string& path) {
  std::string text;
  Status st = readWholeFile(path, &text);
  if (!st.ok()) return st;
  return readText(s, text);
}

Status StationStore::readText(Station s, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  return withRecord(*this, s, [&](auto& record) {
    auto copy = record;
    json::RecordReader reader = json::RecordReader::fromText(text);
    readInto(reader, copy);
    if (reader.status().ok()) {
      record = copy;
      ++version_;
    }
    return reader.status();
  });
}

StationStore& stations() {
  static StationStore store;
  return store;
}

}  // namespace act
