#include "publish/mqtt_settings.h"

#include "json/record_reader.h"
#include "platform/file_util.h"
#include "platform/number_text.h"

namespace act {
namespace {

Status badUrl(const std::string& url) {
  return Status::InvalidInput("config.json: \"mqtt\": \"url\" must be mqtt://host:port or mqtts://host:port, not \"" +
                              url + "\"");
}

Status parseUrl(MqttSettings* out) {
  const std::string& url = out->url;
  std::string_view rest = url;
  if (rest.rfind("mqtts://", 0) == 0) {
    out->tls = true;
    out->port = 8883;
    rest.remove_prefix(8);
  } else if (rest.rfind("mqtt://", 0) == 0) {
    rest.remove_prefix(7);
  } else {
    return badUrl(url);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const size_t colon = rest.rfind(':');
  std::string_view host = rest.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    int value = 0;
    if (!parseWhole(port, &value) || value < 1 || value > 65535) return badUrl(url);
    out->port = value;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return badUrl(url);
  out->host = std::string(host);
  return Status::OK();
}

}  // namespace

Status parseMqttSettings(const json::Value& mqtt, MqttSettings* out) {
  if (!mqtt.isObject()) return Status::InvalidInput("config.json: \"mqtt\" must be an object");
  json::RecordReader r(mqtt);
  r.read("url", &out->url);
  r.read("topic_prefix", &out->topicPrefix);
  r.read("client_id", &out->clientId);
  r.read("username", &out->username);
  r.read("password_file", &out->passwordFile);
  r.read("ca_file", &out->caFile);
  if (!r.status().ok()) return r.status().withPrefix("config.json: \"mqtt\": ");
  if (out->topicPrefix.empty() || out->topicPrefix.find_first_of("+#") != std::string::npos)
    return Status::InvalidInput("config.json: \"mqtt\": \"topic_prefix\" must be a topic without wildcards");
  return parseUrl(out);
}

Status readMqttPassword(MqttSettings* out) {
  if (out->passwordFile.empty()) return Status::OK();
  std::string text;
  if (Status s = readWholeFile(out->passwordFile, &text); !s.ok())
    return s.withPrefix("config.json: \"mqtt\": \"password_file\": ");
  out->password = text.substr(0, text.find_first_of("\r\n"));
  return Status::OK();
}

}  // namespace act
