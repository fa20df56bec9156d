// Unpacking of the catalog archive into the product folder.
//
// Stateless; safe to call from several threads, though two unpackings into the
// same folder race on its files.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

// Unpacks every entry of the ZIP archive src into the folder dest, in the order
// of the archive's directory. Folders get the entry's permission bits, missing
// parents 0755; files get the entry's bits when new (an existing file keeps its
// own) and are each replaced whole, through a temporary file and a rename. An
// entry whose name is absolute, climbs out of dest, or leads through a symbolic
// link inside dest is refused before anything is written for it.
// Returns OK, or the first failure (open, read, write, refused entry); entries
// unpacked before it stay in place.
Status unzip(const std::string& src, const std::string& dest);

}  // namespace act
