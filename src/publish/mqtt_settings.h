// The plant's MQTT broker as config.json's optional "mqtt" object names it:
// "url" ("mqtt://host:1883" or "mqtts://host:8883"), "topic_prefix" (default
// "activation-service"), "client_id" (default the device part of the topics),
// "username", "password_file" (its first line is the password; relative to
// the working directory or absolute) and "ca_file" (the certificates an
// mqtts broker is checked against; default the system's).
// Plain values; read once at start-up.
#pragma once

#include <string>

#include "json/value.h"
#include "platform/status.h"

namespace act {

struct MqttSettings {
  std::string url;
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string topicPrefix = "activation-service";
  std::string clientId;  // "": the device part of the topics
  std::string username;
  std::string passwordFile;
  std::string password;  // read from passwordFile; never written anywhere
  std::string caFile;
};

// Reads the "mqtt" object into *out (the password file is not read yet).
// Returns an error naming the key of a wrong type or an unusable "url".
Status parseMqttSettings(const json::Value& mqtt, MqttSettings* out);

// Reads the password file's first line into out->password. Returns an error
// naming "password_file" and the file when it cannot be read.
Status readMqttPassword(MqttSettings* out);

}  // namespace act
