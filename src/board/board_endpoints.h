// The board's HTTP endpoints: configuration, relay pulse, Wiegand output,
// firmware version, illuminator status and the firmware update.
//
// Handlers run on the server's tasks, several at a time; they share only state
// that guards itself. None sets the no-cache headers. Replies with data are
// JSON objects of texts, keys sorted, tab-indented.
#pragma once

#include <string>

#include "board/board.h"
#include "lighting/pipeline_config.h"
#include "platform/status.h"
#include "service/http.h"

namespace act {

// The form field of the firmware upload.
inline constexpr char kFirmwareField[] = "firmware";

// Writes the pipeline configuration of the body (absent keys empty, 0 or
// false) to its file and, once it is there, makes it the one in config.
// Returns OK, with the write's result in *saved (a failure is logged and
// leaves config as the file has it); or the decoding error, and then neither
// the configuration in memory nor the file has changed.
Status applyPipelineConfigBody(PipelineConfigStore& config, const std::string& body, Status* saved);

// While the board is out of service (Board::commandsReachBoard: none in the
// product, being scanned for and initialised, held by a station, the check or
// the firmware update, lost), set-config, open-relay and send-wiegand send
// nothing and answer 503 with the reason in plain text, logged as one line
// (repeats fold). Set-config still keeps a configuration that decodes: it is
// the device's own, and the board's next initialisation applies it. While a
// station holds the board, update-firmware answers so too and flashes nothing.

// Body: a pipeline configuration. Applies it to config, then (in service) the
// trigger mode and the lighting. Empty reply; a body that does not decode is
// answered with 400 and the reason, one the file does not take with 507 and
// the reason (replyNotSaved); either changes and sends nothing. With the board
// out of service the configuration is saved and 503 says so.
void OnDruv6SetConfig(Board& board, PipelineConfigStore& config, const Request& request, Response& response);
// Multipart upload, file field "firmware". Reply {"stderr", "stdout"}; empty
// when the request carries no readable firmware file; 409 with
// kFirmwareUpdateRunning in plain text (also logged) while another update runs.
void OnDruv6UpdateFirmware(Board& board, const Request& request, Response& response);
// Relay 1 on for a second. Empty reply.
void OnDruv6OpenRelay(Board& board, const Request& request, Response& response);
// Query "code": the Wiegand code to send. Empty reply.
void OnDruv6SendWiegand(Board& board, const Request& request, Response& response);
// Reply {"druv6firmware", "in_service"}: the last version read, or "cannot
// connect to DRUV6"; while the version read that starts a run is under way,
// its outcome (waited for up to kVersionReadBound). Empty only when no board
// run ever read it. "in_service": "true" while the board is in service now,
// else "false" (the version may be from before).
void OnDruv6GetFirmware(const Board& board, const Request& request, Response& response);
// Reply {"device_info", "ready", "status"} from the board's device info state.
void OnDruv6GetIlmStatus(const Board& board, const Request& request, Response& response);

}  // namespace act
