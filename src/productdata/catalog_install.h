// Checking a catalog archive's files, unpacked into a staging folder, as
// start-up reads them, and putting them into the product folder.
//
// Stateless; one installation into a folder at a time (the download makes
// sure of it).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

// The names a catalog archive may hold, as they lie in product/: the catalog
// and the seven station files. Anything else (the product record, the
// actual parameters, the history) is the device's own.
std::span<const std::string_view> catalogFileNames();

// Checks the files staged in the folder staging with the readers of start-up:
// productcatalog.json must be there and parse as the catalog, and each station
// file there must parse with its station's fields. Returns OK, "refused
// archive: it holds no productcatalog.json", or "refused archive: NAME does
// not parse: REASON" for the first file that does not.
Status checkStagedCatalog(const std::string& staging);

// Puts each file of staging into the folder product, in place of the file of
// its name there: a file that is a symbolic link stays a link and its target
// is replaced, in the target's folder. Each new file is written beside the
// file it replaces and flushed to the disk, then all of them are renamed into
// place and their folders flushed; a file that already holds the same bytes
// is left as it is. A new file gets the staged file's permission bits, an
// existing one keeps its own. Returns OK or the first failure; before the
// renames nothing is replaced.
Status installStagedCatalog(const std::string& staging, const std::string& product);

}  // namespace act
