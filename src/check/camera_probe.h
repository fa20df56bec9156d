// The camera probe: asks a camera module's built-in web server for named
// values and parses its name=value reply.
//
// Stateless; safe to call from any task.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace act {

using CameraValues = std::map<std::string, std::string>;

// The time limit of one camera request when config.json's "timeout" is 0 (no
// limit): a module that never answers must not hold the check for ever.
inline constexpr std::chrono::seconds kCameraQueryBound{30};

// The time limit of one camera request: configuredSeconds (config.json's
// "timeout"), or kCameraQueryBound when that is 0 (or negative).
std::chrono::milliseconds cameraQueryTimeout(int64_t configuredSeconds);

// Sends a GET to address (a full URL), bounded by timeout, and parses the
// body. Returns OK and the requested names found in *values; or the client's
// error, or cameraStatusError for a status that is no success (not 2xx),
// *values then empty: an error page is never taken for values.
Status getParams(const std::string& address, const std::vector<std::string>& params, std::chrono::milliseconds timeout,
                 CameraValues* values);

// The error of a module reply whose status is no success, in words first:
// "the camera module answered HTTP 500 to GET "<address>": <first line of the
// body>" (the excerpt as the manufacturing server's errors quote it).
Status cameraStatusError(const std::string& address, long status, std::string_view body);

// Parses a module reply: "name=value" pieces separated by ";", values
// optionally in double quotes, blanks and line breaks between pieces. Pieces
// without exactly one "=", names not asked for and empty values are skipped;
// blanks are dropped; a later piece replaces an earlier one of the same name.
CameraValues parseCameraReply(std::string_view body, const std::vector<std::string>& params);

}  // namespace act
