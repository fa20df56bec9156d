// The product check: compares the DRUV6 board, the camera modules and DRUV
// cards named in the request, and the data drive with the catalog product of
// the device's part number and revision, records a verdict per component in
// the product info and the measured values in the actual-parameter store.
//
// Runs on the request's task. Its verdicts are per request; the shared records
// it writes (product info, catalog, store, station records) guard themselves.
// One check runs at a time (each takes the board and clears what the other
// measures): a check asked for while one runs is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "board/board.h"
#include "check/actual_params.h"
#include "check/drive_probe.h"
#include "history/history.h"
#include "metrics/outcome_counters.h"
#include "productdata/components.h"
#include "productdata/product_info_file.h"
#include "productdata/product_info_saver.h"
#include "productdata/station_records.h"
#include "service/http.h"

namespace act {

// What a check is handed by main: the board, the product info record, its
// components and saver, the actual-parameter store, the drive size last
// measured, the time limit of one camera module request, the history its
// runs go to and the counters of their outcomes.
struct CheckContext {
  Board& board;
  ProductInfoStore& info;
  ProductComponents& components;
  ProductInfoSaver& saver;
  ActualParamStore& actualParams;
  DriveSize& driveSize;
  std::chrono::milliseconds cameraTimeout;
  History& history;
  StationStore& stations;  // where a camera's checked address is kept for its video station
  metrics::OutcomeCounters& counts;  // the checks recorded, by outcome
  std::atomic<bool> running{false};  // set while a check runs
};

// Why a check asked for while another runs is refused.
inline constexpr char kCheckRunning[] = "a product check is already running; try again once it has ended";

// Component name to verdict ("passed" or "failed"), in ascending name order.
using CheckResult = std::map<std::string, std::string>;

// "/product/check?NAME=VALUE&...": checks the board (when the product has one),
// every named component (first value of a repeated name), then the drive. The
// board is taken for its queries (a lease) and given back before the others.
// Replies with the verdicts as tab-indented JSON ("{}" when none); the data
// drive's verdict is the member "ai_processor" when the product's Jetson
// module names a drive. What the check found is stored only at its end,
// under the product info's activationMutex(): when an activation or a
// deactivation came meanwhile nothing is stored, the run is recorded
// "stopped" and the reply is 409 with the reason in plain text. Then the
// store and (uploading) the product info are saved once, before the reply,
// when the check changed them or measured the drive. A failed save is logged,
// puts the store, the record's components and the video addresses back to
// what the files hold, closes the run "failed" and answers 507
// (replyNotSaved). While another check runs: 409 with kCheckRunning in plain
// text (also logged), and nothing is checked or recorded. A value of a camera
// module that is not a host with an optional port is refused with 400 and the
// reason in plain text, before anything is asked, measured or stored.
void onProductCheck(CheckContext& context, const Request& request, Response& response);

// The reply body of a check: the verdicts as tab-indented JSON.
std::string checkResultText(const CheckResult& result);

}  // namespace act
