// MqttLink: one connection to the plant's broker, the seam between the
// outbox driver and the MQTT library (whose headers only mosquitto_link.cpp
// sees), so tests can fake it.
//
// connect() starts connecting and returns at once; the events then come from
// the library's own network thread. A link is used once: after lost() the
// driver drops it and makes a new one, so nothing the library queued is sent
// behind the driver's back. Implementations are safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"
#include "publish/mqtt_settings.h"

namespace act {

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

class MqttLink {
 public:
  struct Events {
    std::function<void()> connected;                      // the broker accepted the session
    std::function<void(const std::string& why)> lost;     // refused, failed or closed
    std::function<void(int id)> acknowledged;             // PUBACK of the message id
  };
  virtual ~MqttLink() = default;
  // Starts connecting; will is the retained QoS 1 message the broker sends
  // when the connection goes without a DISCONNECT.
  virtual Status connect(const MqttMessage& will, Events events) = 0;
  // Sends message with QoS 1; *id gets its message id.
  virtual Status publish(const MqttMessage& message, int* id) = 0;
  // Sends DISCONNECT (the Will is not sent) and ends the network thread.
  virtual void disconnect() = 0;
};

using MqttLinkFactory = std::function<std::unique_ptr<MqttLink>(const MqttSettings&)>;

// The link of the production service, through libmosquitto.
std::unique_ptr<MqttLink> makeMosquittoLink(const MqttSettings& settings);

}  // namespace act
