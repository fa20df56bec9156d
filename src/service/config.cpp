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

Status readConfig() {
  std::string text;
  Status s = readWholeFile("config.json", &text);
  if (!s.ok()) return s;
  Config c = mutableConfig();
  json::RecordReader reader = json::RecordReader::fromText(text);
  reader.read("server", &c.Server);
  reader.read("timeout", &c.Timeout);
  if (!reader.status().ok()) return reader.status();
  mutableConfig() = c;
  return Status::OK();
}

}  // namespace act
