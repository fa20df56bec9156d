// Unpacking of the catalog archive into the folder where it is checked.
//
// Stateless; safe to call from several threads, though two unpackings into the
// same folder race on its files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

// What one archive may unpack to. An archive beyond any of them is refused.
struct UnzipLimits {
  uint64_t entryBytes;  // unpacked size of one entry
  uint64_t totalBytes;  // unpacked size of all entries together
  uint64_t entries;     // number of entries, folders included
};

// The catalog's limits: 256 MiB per entry, 512 MiB in all, 10,000 entries.
inline constexpr UnzipLimits kCatalogUnzipLimits{256ull << 20, 512ull << 20, 10000};

// Unpacks every entry of the ZIP archive src into the folder dest, all or
// nothing: each file entry is streamed into a temporary file beside its target
// and, once every entry has unpacked, the temporary files are renamed over
// their targets. Files are not flushed to the disk: dest is a folder where the
// files wait to be checked, and their installation waits for the disk.
// Folders get the entry's permission bits, missing parents 0755; files get the
// entry's bits when new (an existing file keeps its own). An entry whose name
// is absolute, climbs out of dest, or leads through a symbolic link inside dest
// is refused; so is an archive beyond limits, by the sizes its directory
// declares and by the bytes it really unpacks to. With fileNames given, the
// archive may hold only files of those names (cleaned of "." and ".."): any
// other entry, a folder too, refuses it before anything is unpacked.
// Returns OK, or the first failure (open, read, write, refused entry or
// archive); no file of dest is then replaced (folders made for entries may
// stay).
Status unzip(const std::string& src, const std::string& dest, const UnzipLimits& limits = kCatalogUnzipLimits,
             std::span<const std::string_view> fileNames = {});

}  // namespace act
