// The QC test registry: the one table that ties each QC test key of the catalog
// to its station, the key of its result in the product info, its configuration
// file and its page. Constant data.
#pragma once

#include <array>
#include <string_view>

#include "platform/workdir_files.h"
#include "stations/records.h"

namespace act {

struct QcStation {
  std::string_view testKey;    // key in the catalog's qc_tests; menu URL; page route without "/"
  std::string_view statusKey;  // key of the result under "qc_tests" in the product info
  Station station;
  std::string_view configFile;
};

inline constexpr std::array<QcStation, 7> kQcRegistry = {{
    {"jetson_load", "jetson_load", Station::LoadTest, kLoadTestFile},
    {"trigger_input", "trigger_input", Station::TriggerInput, kTriggerInputFile},
    {"druv6_trigger_input", "druv6_trigger_input", Station::Druv6TriggerInput, kDruv6TriggerInputFile},
    {"druv6_relay_test", "druv6_relay_test", Station::RelayTest, kRelayTestFile},
    {"lpr_video_test", "lpr_video_input", Station::LprVideo, kLprVideoFile},
    {"ov_video_test", "ov_video_input", Station::OvVideo, kOvVideoFile},
    {"strobe_output", "strobe_output", Station::StrobeOutput, kStrobeOutputFile},
}};

// The row of a QC test key, or nullptr for a key the registry does not hold.
inline const QcStation* findQcTest(std::string_view testKey) {
  for (const auto& row : kQcRegistry)
    if (row.testKey == testKey) return &row;
  return nullptr;
}

// The row of a status key, or nullptr.
inline const QcStation* findQcStatusKey(std::string_view statusKey) {
  for (const auto& row : kQcRegistry)
    if (row.statusKey == statusKey) return &row;
  return nullptr;
}

}  // namespace act
