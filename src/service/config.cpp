/*
 * Loads the settings into one process-wide object that callers see as const. Decoding works on a
 * copy, so a failed read leaves the settings in force unchanged.
 */
#include "service/config.h"

#include "json/record_reader.h"
#include "platform/file_util.h"

namespace act {
namespace {

Config& mutableConfig() {
  static Config c;
  return c;
}

}  // namespace

const Config& config() { return mutableConfig(); }

Status parseConfig(std::string_view text, Config* out) {
  json::RecordReader reader = json::RecordReader::fromText(text);
  reader.read("server", &out->Server);
  reader.read("timeout", &out->Timeout);
  return reader.status();
}

Status readConfig() {
  std::string text;
  Status s = readWholeFile("config.json", &text);
  if (!s.ok()) return s;
  // Starts from the current values, so keys missing in the file keep them.
  Config c = mutableConfig();
  s = parseConfig(text, &c);
  if (!s.ok()) return s;
  mutableConfig() = c;
  return Status::OK();
}

}  // namespace act
