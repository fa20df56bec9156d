/*
 * Keeps the station records behind one mutex and converts them to and from JSON. Methods that work
 * for any station lock, then let withRecord pick the record; the fieldsOf overload for its type
 * gives the field table that drives both writing and reading. Changes raise version_ under the
 * same lock.
 */
#include "productdata/station_records.h"

#include "json/fields.h"
#include "platform/file_util.h"

namespace act {
namespace {

// Each record's fields in the order they are written.
constexpr json::Field<LoadTest> kLoadTestFields[] = {
    {"display_name", &LoadTest::DisplayName},
    {"max_temp", &LoadTest::MaxTemp},
    {"time_length", &LoadTest::TimeLength},
    {"tempAO", &LoadTest::TempAO},
    {"tempCPU", &LoadTest::TempCPU},
    {"tempGPU", &LoadTest::TempGPU},
    {"highestTemp", &LoadTest::HighestTemp},
    {"status", &LoadTest::Status},
};
constexpr json::Field<TriggerInputTest> kTriggerInputTestFields[] = {
    {"display_name", &TriggerInputTest::DisplayName},
    {"status", &TriggerInputTest::Status},
};
constexpr json::Field<VideoTest> kVideoTestFields[] = {
    {"display_name", &VideoTest::DisplayName},
    {"url", &VideoTest::URL},
    {"status", &VideoTest::Status},
};

// The overload is chosen by record type at compile time, so writeJson and readText need no switch
// of their own. The TriggerInputTest one serves four records, since the other three types are
// aliases of it.
std::span<const json::Field<LoadTest>> fieldsOf(const LoadTest&) { return kLoadTestFields; }
std::span<const json::Field<TriggerInputTest>> fieldsOf(const TriggerInputTest&) { return kTriggerInputTestFields; }
std::span<const json::Field<VideoTest>> fieldsOf(const VideoTest&) { return kVideoTestFields; }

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
  // StrobeOutput breaks out of the switch to end here, so every path returns a value. f must
  // return the same type for all three record types.
  return f(self.strobeOutput_);
}

LoadTest StationStore::loadTest() const {
  MutexLock lock(mutex_);
  return loadTest_;
}

// change edits the record with mutex_ held, so readers see all of its edits or none. It should
// keep to the record it is given, as the store's own methods take the same mutex.
void StationStore::updateLoadTest(const std::function<void(LoadTest&)>& change) {
  MutexLock lock(mutex_);
  change(loadTest_);
  ++version_;
}

// Any station but LprVideo selects ovVideo_, here and in setVideoUrl.
VideoTest StationStore::video(Station which) const {
  MutexLock lock(mutex_);
  return which == Station::LprVideo ? lprVideo_ : ovVideo_;
}

std::string StationStore::displayName(Station s) const {
  MutexLock lock(mutex_);
  return withRecord(*this, s, [](const auto& r) { return r.DisplayName; });
}

std::string StationStore::status(Station s) const {
  MutexLock lock(mutex_);
  return withRecord(*this, s, [](const auto& r) { return r.Status; });
}

void StationStore::setStatus(Station s, const std::string& status) {
  MutexLock lock(mutex_);
  withRecord(*this, s, [&](auto& r) { r.Status = status; });
  ++version_;
}

void StationStore::setVideoUrl(Station which, const std::string& url) {
  MutexLock lock(mutex_);
  (which == Station::LprVideo ? lprVideo_ : ovVideo_).URL = url;
  ++version_;
}

void StationStore::writeJson(Station s, json::Writer& w) const {
  MutexLock lock(mutex_);
  withRecord(*this, s, [&](const auto& r) { json::writeObject(w, fieldsOf(r), r); });
}

// The file is read before readText takes the lock, so disk access does not hold up other users.
Status StationStore::readFile(Station s, const std::string& path) {
  std::string text;
  Status st = readWholeFile(path, &text);
  if (!st.ok()) return st;
  return readText(s, text);
}

Status StationStore::readText(Station s, std::string_view text) {
  MutexLock lock(mutex_);
  return withRecord(*this, s, [&](auto& record) {
    // Decoding into a copy of the current record keeps the values of absent keys, and a text that
    // fails halfway changes neither the record nor version_.
    auto copy = record;
    json::RecordReader reader = json::RecordReader::fromText(text);
    json::readFields(reader, fieldsOf(copy), &copy);
    if (reader.status().ok()) {
      record = copy;
      ++version_;
    }
    return reader.status();
  });
}

}  // namespace act
