// Download of the product catalog from the manufacturing server.
//
// Safe to call from several threads only in the sense that each call finishes;
// two concurrent downloads share ./product/productcatalog.zip and may fail.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

// Downloads the catalog archive from server (the address followed by
// "productcatalog"; no time limit) into
// ./product/productcatalog.zip and unpacks it into ./product/ (within
// kCatalogUnzipLimits). The archive is removed after a good unpack and kept
// after a failed one.
// Returns OK, or the file, transport or unpacking error, or "Error <status>:
// <start of the body>" for a reply that is no success; the files in ./product/
// are then untouched, the archive of an earlier failure included when the
// reply never became an archive.
Status loadProductCatalog(const std::string& server);

}  // namespace act
