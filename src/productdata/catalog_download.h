// Download of the product catalog from the manufacturing server.
//
// Safe to call from several threads: downloads run one at a time.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

// Downloads the catalog archive from server (the address followed by
// "productcatalog"; no time limit) into ./product/productcatalog.zip, unpacks
// it into the staging folder (within kCatalogUnzipLimits; only the names of
// catalogFileNames()), checks it there as start-up would read it
// (checkStagedCatalog) and only then puts its files into ./product/
// (installStagedCatalog: a symbolic link there stays a link). The archive is
// removed after a good installation and kept after a failed one.
// Returns OK, or the file, transport, unpacking or checking error, or "Error
// <status>: <start of the body>" for a reply that is no success; the files in
// ./product/ are then untouched, the archive of an earlier failure included
// when the reply never became an archive.
Status loadProductCatalog(const std::string& server);

}  // namespace act
