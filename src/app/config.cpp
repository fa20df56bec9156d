#include "app/config.h"

#include "json/record_reader.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workdir_files.h"

namespace act {
Status parseConfig(std::string_view text, Config* out) {
  json::RecordReader reader = json::RecordReader::fromText(text);
  reader.read("server", &out->Server);
  reader.read("timeout", &out->Timeout);
  reader.read("log_level", &out->LogLevelName);
  reader.read("history_max_runs", &out->HistoryMaxRuns);
  reader.read("history_max_mib", &out->HistoryMaxMiB);
  for (const auto& [key, value] : {std::pair{"history_max_runs", out->HistoryMaxRuns}, {"history_max_mib", out->HistoryMaxMiB}}) {
    if (value < 1) return Status::Error(std::string("config.json: \"") + key + "\" must be at least 1");
  }
  if (out->HistoryMaxMiB > (int64_t{1} << 30)) return Status::Error("config.json: \"history_max_mib\" is too large");
  if (const json::Value* allow = reader.find("allow")) {
    std::vector<std::string> networks;
    if (!allow->isArray()) reader.wrongType("allow", "a list", *allow);
    for (const json::Value& v : allow->isArray() ? allow->asArray() : json::Array()) {
      if (!v.isString()) reader.wrongType("allow", "a list of texts", v);
      else networks.push_back(v.asString());
    }
    out->Allow.emplace();
    if (Status s = AllowList::parse(networks, &*out->Allow); !s.ok()) return s;
  }
  return reader.status();
}

Status readConfig(Config* out) {
  std::string text;
  Status s = readWholeFile(kConfigFile, &text);
  if (!s.ok()) return s;
  Config c = *out;
  s = parseConfig(text, &c);
  if (!s.ok()) return s;
  *out = c;
  if (c.LogLevelName.empty()) return Status::OK();
  if (auto level = parseLogLevel(c.LogLevelName)) {
    setLogLevel(*level);
  } else {
    logln(LogLevel::warning, "Unknown \"log_level\" in config.json, logging at info:", c.LogLevelName);
  }
  return Status::OK();
}

}  // namespace act
