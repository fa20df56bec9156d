// The manufacturing server client: serial numbers and product info uploads.
//
// Requests go through env().http, the one shared HTTP client, to the configured
// server address followed by the endpoint name. The last accepted upload is
// kept behind its own lock. Safe for concurrent use; sendProductInfo is meant
// to run under productInfoMutex(), as saveProductInfo calls it.
#pragma once

#include <chrono>
#include <string>

#include "platform/status.h"

namespace act {

// Bound on one upload (connect and whole exchange): the upload runs under
// productInfoMutex(), which an unresponsive server must not hold for ever.
inline constexpr std::chrono::seconds kProductInfoUploadTimeout{15};

// Asks the server for the serial number of the device's first MAC address.
// Returns OK with *serialNumber set; or the MAC lookup, transport or parser
// error, an error when the device has no usable MAC address (nothing is sent),
// "Error <status>: <start of the body>" for a reply that is no success, or an
// error whose text is the server's return code when it is not "OK".
// *serialNumber is then empty.
Status getSerialNumber(std::string* serialNumber);

// Uploads text, the bytes of product/productinfo.json as just written, when it
// differs from the text the server last accepted. Returns OK (uploaded and
// accepted, or nothing to send); or the transport error, "Error <code>" for a
// status other than 200, the reply's parse error, or the reply's
// "error_message" when its "return_code" is not "OK".
Status sendProductInfo(const std::string& text);

// The text of the last upload the server accepted; empty before the first.
std::string lastSentProductInfo();

}  // namespace act
