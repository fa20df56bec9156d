// The QC registry: the one table that ties each QC test key of the catalog to
// its station record, the key of its result in the product info, its
// configuration file, its page and its update route. Route registration, the
// menu, reading the configuration files and the saved results, and writing the
// results all loop over it. Constant data; the functions below work on the
// station store they are given, which guards itself.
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
#include "service/http.h"
#include "stations/druv6_trigger_input_station.h"
#include "stations/load_test_routes.h"
#include "stations/relay_station.h"
#include "stations/station_context.h"
#include "stations/strobe_output_station.h"
#include "stations/trigger_input_station.h"
#include "stations/video_station.h"

namespace act {

// A route of a station that needs only the page shell and the verdict sink.
using StationHandler = void (*)(StationContext& context, const Request& request, Response& response);

struct QcStation {
  std::string_view testKey;    // key in the catalog's qc_tests; menu URL; page route without "/"
  std::string_view statusKey;  // key of the result under "qc_tests" in the product info
  Station station;
  std::string_view configFile;
  StationHandler page;             // served at "/" + testKey
  std::string_view updateRoute;    // where the operator's verdict arrives; empty when the station saves its own
  StationHandler update;
};

inline constexpr std::array<QcStation, 7> kQcRegistry = {{
    {"jetson_load", "jetson_load", Station::LoadTest, kLoadTestFile, onJetsonLoad, "", nullptr},
    {"trigger_input", "trigger_input", Station::TriggerInput, kTriggerInputFile, onTriggerInput,
     "/trigger-input-test/update", onTriggerInputUpdate},
    {"druv6_trigger_input", "druv6_trigger_input", Station::Druv6TriggerInput, kDruv6TriggerInputFile,
     onDruv6TriggerInput, "/druv6-trigger-input-test/update", onDruv6TriggerInputUpdate},
    {"druv6_relay_test", "druv6_relay_test", Station::RelayTest, kRelayTestFile, onRelayTest,
     "/relay-test/update", onRelayUpdate},
    {"lpr_video_test", "lpr_video_input", Station::LprVideo, kLprVideoFile, onLprVideoTest,
     "/video_test/update", onVideoUpdate},
    {"ov_video_test", "ov_video_input", Station::OvVideo, kOvVideoFile, onOvVideoTest,
     "/video_test/update", onVideoUpdate},
    {"strobe_output", "strobe_output", Station::StrobeOutput, kStrobeOutputFile,
     onStrobeOutputTest, "/strobe_output_test/update", onStrobeOutputUpdate},
}};

// The row of a QC test key, or nullptr for a key the registry does not hold.
const QcStation* findQcTest(std::string_view testKey);
// The row of a station.
const QcStation& qcRow(Station station);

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
