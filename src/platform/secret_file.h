// Files that hold secrets: readable by the service's user alone.
//
// Stateless; safe for concurrent use.
#pragma once

#include <string>

#include "platform/status.h"

namespace act {

// Reads the whole file at path into *out when no other user may read or
// write it (no group or other bits in its mode). Returns the open or read
// error, or one naming the mode, e.g. "tokens.txt can be read by other
// users (mode 0644): chmod 600 it".
Status readPrivateFile(const std::string& path, std::string* out);

// The secret kept in path: a random value of 256 bits as 64 hex digits,
// made and written (mode 0600) when the file is missing or holds no such
// value, so it stays the same across restarts. Returns the read or write
// error; *out is then unchanged.
Status loadOrCreateSecret(const std::string& path, std::string* out);

}  // namespace act
