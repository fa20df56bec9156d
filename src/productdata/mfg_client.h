// The manufacturing server client: serial numbers and product info uploads.
//
// Requests go through env().http, the one shared HTTP client, to the server
// address (config.json's "server") followed by the endpoint name. Stateless
// and safe for concurrent use; ProductInfoUploader makes the upload's tries.
#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"

namespace act {

// Bound on one try of the upload (connect and whole exchange): an
// unresponsive server must not hold the uploader's one try for ever.
inline constexpr std::chrono::seconds kProductInfoUploadTimeout{15};

// Asks the server for the serial number of the device's first MAC address.
// Returns OK with *serialNumber set; or the MAC lookup, transport or parser
// error, an error when the device has no usable MAC address (nothing is sent),
// "Error <status>: <start of the body>" for a reply that is no success, or an
// error whose text is the server's return code when it is not "OK".
// *serialNumber is then empty.
Status getSerialNumber(const std::string& server, std::string* serialNumber);

// One try of the product info upload: POSTs text (product/productinfo.json
// as saved) to the server, bounded by kProductInfoUploadTimeout. Returns OK
// when the server accepted it; or the transport error, "Error <code>" for a
// status that is no success (2xx), the reply's parse error, or the reply's
// "error_message" when its "return_code" is not "OK". refusedWith, when
// given, gets that status of no success, else 0.
Status postProductInfo(const std::string& server, const std::string& text, long* refusedWith = nullptr);

}  // namespace act
