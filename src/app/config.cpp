#include "app/config.h"

#include <cctype>

#include "json/record_reader.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/secret_file.h"
#include "platform/workdir_files.h"

namespace act {
namespace {

// Reads the list of texts under key into *out; false when the key is absent
// (*out is then left as it is). A value of another type is noted in the
// reader's status.
bool readTexts(json::RecordReader& reader, const char* key, std::vector<std::string>* out) {
  const json::Value* list = reader.find(key);
  if (list == nullptr) return false;
  out->clear();
  if (!list->isArray()) reader.wrongType(key, "a list", *list);
  for (const json::Value& v : list->isArray() ? list->asArray() : json::Array()) {
    if (!v.isString()) reader.wrongType(key, "a list of texts", v);
    else out->push_back(v.asString());
  }
  return true;
}

// Reads the networks under key into *out; an absent key leaves it as it is.
// Returns the first entry that is not a network.
Status readNetworks(json::RecordReader& reader, const char* key, std::optional<AllowList>* out) {
  std::vector<std::string> networks;
  if (!readTexts(reader, key, &networks)) return Status::OK();
  out->emplace();
  Status s = AllowList::parse(networks, &**out);
  return s.withPrefix("\"" + std::string(key) + "\": ");
}

// The tokens of file, one a line (blank lines and blanks around a token left
// out). Returns the read error, naming the key.
Status readTokens(const std::string& file, std::vector<std::string>* out) {
  std::string text;
  if (Status s = readPrivateFile(file, &text); !s.ok()) return s.withPrefix("\"tokens_file\": ");
  out->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (!line.empty()) out->emplace_back(line);
    start = end + 1;
  }
  return Status::OK();
}

}  // namespace

Status parseConfig(std::string_view text, Config* out) {
  json::RecordReader reader = json::RecordReader::fromText(text);
  reader.read("server", &out->Server);
  reader.read("timeout", &out->Timeout);
  reader.read("log_level", &out->LogLevelName);
  reader.read("history_max_runs", &out->HistoryMaxRuns);
  reader.read("history_max_mib", &out->HistoryMaxMiB);
  for (const auto& [key, value] : {std::pair{"history_max_runs", out->HistoryMaxRuns}, {"history_max_mib", out->HistoryMaxMiB}}) {
    if (value < 1) return Status::InvalidInput(std::string("config.json: \"") + key + "\" must be at least 1");
  }
  if (out->HistoryMaxMiB > (int64_t{1} << 30)) return Status::InvalidInput("config.json: \"history_max_mib\" is too large");
  // Who may reach the device: a null here must not read as "absent", which
  // lets everyone in.
  for (const char* key : {"allow", "allow_pages", "hosts", "tokens_file"}) {
    const json::Value* given = reader.findGiven(key);
    if (given != nullptr && given->isNull())
      reader.wrongType(key, std::string_view(key) == "tokens_file" ? "a file name" : "a list", *given);
  }
  reader.read("tokens_file", &out->TokensFile);
  if (Status s = reader.status(); !s.ok()) return s;
  if (Status s = readNetworks(reader, "allow", &out->Access.allow); !s.ok()) return s;
  if (Status s = readNetworks(reader, "allow_pages", &out->Access.allowPages); !s.ok()) return s;
  readTexts(reader, "hosts", &out->Access.hosts);
  if (const json::Value* mqtt = reader.find("mqtt")) {
    MqttSettings settings;
    if (Status s = parseMqttSettings(*mqtt, &settings); !s.ok()) return s;
    out->Mqtt = std::move(settings);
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
  if (!c.TokensFile.empty()) {
    if (s = readTokens(c.TokensFile, &c.Access.tokens); !s.ok()) return s;
  }
  if (c.Mqtt) {
    if (s = readMqttPassword(&*c.Mqtt); !s.ok()) return s;
  }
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
