// The QC table's record half: the one table that ties each QC test key of the
// catalog to its station record, the key of its result in the product info
// and its configuration file. Reading the configuration files and the saved
// results, writing the results, the history's station names and the menu all
// loop over it; the routes of each station's page and verdict sit above, in
// the application's route table. Constant data; the functions below work on
// the stores they are given, which guard themselves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "platform/status.h"
#include "platform/workdir_files.h"
#include "productdata/product_info.h"
#include "productdata/station_records.h"

namespace act {

struct QcTest {
  std::string_view testKey;    // key in the catalog's qc_tests; menu URL; page route without "/"
  std::string_view statusKey;  // key of the result under "qc_tests" in the product info
  Station station;
  std::string_view configFile;  // as start-up reads it and the catalog archive may bring it
};

inline constexpr std::array<QcTest, 7> kQcTable = {{
    {"jetson_load", "jetson_load", Station::LoadTest, kLoadTestFile},
    {"trigger_input", "trigger_input", Station::TriggerInput, kTriggerInputFile},
    {"druv6_trigger_input", "druv6_trigger_input", Station::Druv6TriggerInput, kDruv6TriggerInputFile},
    {"druv6_relay_test", "druv6_relay_test", Station::RelayTest, kRelayTestFile},
    {"lpr_video_test", "lpr_video_input", Station::LprVideo, kLprVideoFile},
    {"ov_video_test", "ov_video_input", Station::OvVideo, kOvVideoFile},
    {"strobe_output", "strobe_output", Station::StrobeOutput, kStrobeOutputFile},
}};

// The row of a QC test key, or nullptr for a key the table does not hold.
const QcTest* findQcTest(std::string_view testKey);
// The row of a station.
const QcTest& qcTest(Station station);

// Reads every station's configuration file into its record in stations, in
// table order. Returns the first open or decoding error (the stations after it
// are not read).
Status readStationConfigs(StationStore& stations);

// Gives each station the string "status" stored under its status key in
// qcTests (the "qc_tests" object of the product info); other members and
// values that are not texts are passed over.
void applySavedResults(StationStore& stations, const json::Object& qcTests);

// Start-up: reads product/productinfo.json into info, gives each station its
// saved result (applySavedResults) and the video stations their cameras'
// addresses. Returns the open, copy or parse error; nothing is changed then.
Status loadProductInfo(ProductInfoStore& info, StationStore& stations);

// Writes the members of "qc_tests" for the test keys: each station's
// record under its status key, in ascending key order; a key listed twice, or
// two keys of one status key, are written once; unknown keys are passed over.
void writeQcTests(const std::vector<std::string>& keys, const StationStore& stations, json::Writer& w);

}  // namespace act
