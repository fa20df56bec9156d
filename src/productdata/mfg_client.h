// The manufacturing server client: serial numbers and product info uploads.
//
// Requests go through env().http, the one shared HTTP client, to the server
// address (config.json's "server") followed by the endpoint name. The
// uploader, built by main, keeps the last accepted upload behind its own lock.
// Safe for concurrent use; ProductInfoUploader::send is meant to run under the
// product info's save lock, as saveProductInfo calls it.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "platform/guarded.h"
#include "platform/status.h"

namespace act {

// Bound on one upload (connect and whole exchange): the upload runs under the
// product info's save lock, which an unresponsive server must not hold for
// ever.
inline constexpr std::chrono::seconds kProductInfoUploadTimeout{15};

// Asks the server for the serial number of the device's first MAC address.
// Returns OK with *serialNumber set; or the MAC lookup, transport or parser
// error, an error when the device has no usable MAC address (nothing is sent),
// "Error <status>: <start of the body>" for a reply that is no success, or an
// error whose text is the server's return code when it is not "OK".
// *serialNumber is then empty.
Status getSerialNumber(const std::string& server, std::string* serialNumber);

// Uploads of the product info to the server, which keep the text the server
// last accepted so that an unchanged record is not sent again.
class ProductInfoUploader {
 public:
  // server: the address the endpoint names follow.
  explicit ProductInfoUploader(std::string server) : server_(std::move(server)) {}

  // Uploads text (product/productinfo.json as just written) when it differs
  // from the text the server last accepted. Returns OK (uploaded and accepted,
  // or nothing to send); or the transport error, "Error <code>" for a status
  // other than 200, the reply's parse error, or the reply's "error_message"
  // when its "return_code" is not "OK".
  Status send(const std::string& text);

  // The text of the last upload the server accepted; empty before the first.
  std::string lastSent() const { return lastSent_.get(); }

 private:
  const std::string server_;
  Guarded<std::string> lastSent_;
};

}  // namespace act
