// config.json: the manufacturing server's address and the camera query limit.
// Read once during start-up, read-only afterwards (no lock needed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace act {

struct Config {
  std::string Server;    // base address; endpoint names are appended directly
  int64_t Timeout = 0;   // seconds per camera query; 0 means no limit
};

const Config& config();

// Reads the text of config.json over *out: given keys replace its fields.
// Returns the decoding error; *out is then unspecified.
Status parseConfig(std::string_view text, Config* out);

// Reads config.json into config(). Returns the open or decoding error.
Status readConfig();

}  // namespace act
