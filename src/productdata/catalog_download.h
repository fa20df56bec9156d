// Download of the product catalog from the manufacturing server.
//
// Safe to call from several threads only in the sense that each call finishes;
// two concurrent downloads share ./product/productcatalog.zip and may fail.
#pragma once

#include "platform/status.h"

namespace act {

// Downloads the catalog archive from the configured server (its address
// followed by "productcatalog"; no time limit) into
// ./product/productcatalog.zip and unpacks it into ./product/. The archive is
// removed after a good unpack and kept after a failed one.
// Returns OK, or the file, transport or unpacking error; files already in
// ./product/ are then untouched except those unpacked before the failure.
Status loadProductCatalog();

}  // namespace act
