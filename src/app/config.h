// config.json: the manufacturing server's address, the camera query limit, the
// log level, who may reach the device (the networks allowed to drive the
// board and to use the pages, and the names the device answers to) and the
// run history's bounds.
// Read once by main during start-up; the values are handed to those who use
// them. A Config is a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <optional>

#include "platform/status.h"
#include "publish/mqtt_settings.h"
#include "service/request_guard.h"

namespace act {

struct Config {
  std::string Server;    // base address; endpoint names are appended directly
  int64_t Timeout = 0;   // seconds per camera query; 0 means no limit
  std::string LogLevelName;        // "log_level": "info" (also when absent) or "debug"
  GuardSettings Access;  // "allow", "allow_pages", "hosts" and the tokens of "tokens_file"
  std::string TokensFile;  // "tokens_file": bearer tokens for actions from other hosts, one a line
  int64_t HistoryMaxRuns = 100000;  // "history_max_runs": runs the history keeps at most
  int64_t HistoryMaxMiB = 64;       // "history_max_mib": MiB of runs the history keeps at most
  std::optional<MqttSettings> Mqtt;  // "mqtt": the plant's broker, when runs go there
};

// Reads the text of config.json over *out: given keys replace its fields.
// Returns the decoding error (also a history bound below 1); *out is then
// unspecified.
Status parseConfig(std::string_view text, Config* out);

// Reads config.json over *out, then the tokens of its "tokens_file", and sets
// the log level it names (an unknown name is logged and leaves info). Returns
// the open or decoding error, or the tokens file's (missing, or readable by
// other users); *out is then unchanged.
Status readConfig(Config* out);

}  // namespace act
