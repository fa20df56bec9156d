// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/status.h"

namespace act {

// Reads the whole file into *out. Returns the open or read error, e.g.
// "open config.json: no such file or directory".
Status readWholeFile(const std::string& path, std::string* out);

// Replaces path with text through a temporary file in the same folder and a
// rename, so a crash leaves the old file or the new one, never a torn one. An
// existing file keeps its permission bits; a new one gets mode (before umask).
Status writeFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0666);

}  // namespace act
