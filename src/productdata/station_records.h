// The seven QC station records and their JSON form (their configuration files
// are in productdata/qc_table.h).
//
// The service's one station store is built by main and handed to the stations,
// the menu, the product check and the activation. The store guards the
// records: readers take copies, writers change them through the store. Safe
// for concurrent use without external synchronization.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "platform/mutex.h"
#include "platform/status.h"

namespace act {

struct LoadTest {
  std::string DisplayName;
  float MaxTemp = 0;
  int64_t TimeLength = 0;
  float TempAO = 0;
  float TempCPU = 0;
  float TempGPU = 0;
  float HighestTemp = 0;
  std::string Status;
};

// The records of the stations that hold only a menu text and a status.
struct TriggerInputTest {
  std::string DisplayName;
  std::string Status;
};
using Druv6TriggerInputTest = TriggerInputTest;
using RelayTest = TriggerInputTest;
using StrobeOutputTest = TriggerInputTest;

struct VideoTest {
  std::string DisplayName;
  std::string URL;
  std::string Status;
};

enum class Station { LoadTest, TriggerInput, Druv6TriggerInput, RelayTest, LprVideo, OvVideo, StrobeOutput };

// Holds the seven records.
class StationStore {
 public:
  LoadTest loadTest() const;
  void updateLoadTest(const std::function<void(LoadTest&)>& change);
  VideoTest video(Station which) const;  // LprVideo or OvVideo

  std::string displayName(Station s) const;
  std::string status(Station s) const;
  void setStatus(Station s, const std::string& status);
  void setVideoUrl(Station which, const std::string& url);

  // Writes the station's record as a JSON object, fields in their order.
  void writeJson(Station s, json::Writer& w) const;
  // Reads the text of a configuration file into the station's record: keys
  // matched without regard to case, unknown keys ignored, absent keys leave the
  // value. Returns the decoding error; the record is then unchanged.
  Status readText(Station s, std::string_view text);
  // readText of the file at path. Returns the open or decoding error.
  Status readFile(Station s, const std::string& path);
  // Counts the changes made to the records: a reader that finds the same count
  // twice found the same records both times.
  uint64_t version() const { return version_; }

 private:
  // Calls f with the record of station s.
  template <class Self, class F>
  static decltype(auto) withRecord(Self& self, Station s, F&& f) ACT_REQUIRES(self.mutex_);

  mutable Mutex mutex_;
  std::atomic<uint64_t> version_{0};  // raised under mutex_ by every change
  LoadTest loadTest_ ACT_GUARDED_BY(mutex_);
  TriggerInputTest triggerInput_ ACT_GUARDED_BY(mutex_), druv6TriggerInput_ ACT_GUARDED_BY(mutex_),
      relay_ ACT_GUARDED_BY(mutex_), strobeOutput_ ACT_GUARDED_BY(mutex_);
  VideoTest lprVideo_ ACT_GUARDED_BY(mutex_), ovVideo_ ACT_GUARDED_BY(mutex_);
};

}  // namespace act
