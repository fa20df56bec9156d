// The one translation unit that sees libmosquitto.
#include <mosquitto.h>

#include <mutex>

#include "platform/mutex.h"
#include "publish/mqtt_link.h"

namespace act {
namespace {

// By the MQTT standard, a broker may drop a client silent for one and a half times this, 45 s.
constexpr int kKeepAliveSeconds = 30;

// Runs one libmosquitto client with its own network thread. The callbacks get this object's
// address and run on that thread, so the object must outlive it; the destructor sees to that
// through disconnect().
class MosquittoLink : public MqttLink {
 public:
  explicit MosquittoLink(const MqttSettings& settings) : settings_(settings) {
    // The library's global setup must come before any other call to it and is wanted once per
    // process, however many links are made.
    static std::once_flag init;
    std::call_once(init, [] { mosquitto_lib_init(); });
  }
  ~MosquittoLink() override { disconnect(); }

  // OK means only that the attempt has begun; the broker's answer arrives later through events.
  // After an error the client may still exist, and disconnect() frees it.
  Status connect(const MqttMessage& will, Events events) override {
    MutexLock lock(mutex_);
    events_ = std::move(events);
    mosq_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) return Status::Unavailable("mqtt: cannot make a client");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!settings_.username.empty()) {
      // Without a password file the user name is sent alone, with a null password.
      if (int rc = mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                                             settings_.passwordFile.empty() ? nullptr : settings_.password.c_str());
          rc != MOSQ_ERR_SUCCESS)
        return error(rc);
    }
    if (settings_.tls) {
      const char* caFile = settings_.caFile.empty() ? nullptr : settings_.caFile.c_str();
      // libmosquitto needs a CA file or a CA folder, so the system's folder stands in when no file
      // is set.
      if (int rc = mosquitto_tls_set(mosq_, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
          rc != MOSQ_ERR_SUCCESS)
        return error(rc);
    }
    // The will travels in the connect packet, so it has to be set before connecting.
    if (int rc = mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                    will.payload.data(), 1, will.retain);
        rc != MOSQ_ERR_SUCCESS)
      return error(rc);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      auto* link = static_cast<MosquittoLink*>(self);
      if (rc == 0) {
        link->events_.connected();
      } else {
        link->events_.lost(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
      }
    });
    // rc is 0 after our own mosquitto_disconnect. After other losses the network thread reconnects
    // by itself, so connected() can come again.
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      static_cast<MosquittoLink*>(self)->events_.lost(rc == 0 ? "disconnected" : std::string("connection lost: ") +
                                                                                   mosquitto_strerror(rc));
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
      static_cast<MosquittoLink*>(self)->events_.acknowledged(mid);
    });
    if (int rc = mosquitto_loop_start(mosq_); rc != MOSQ_ERR_SUCCESS) return error(rc);
    started_ = true;
    if (int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds);
        rc != MOSQ_ERR_SUCCESS)
      return error(rc);
    return Status::OK();
  }

  // At QoS 1 the broker acknowledges each message, and acknowledged() then gets the number stored
  // in id. It runs on the network thread, possibly before the caller has looked at id.
  Status publish(const MqttMessage& message, int* id) override {
    MutexLock lock(mutex_);
    if (mosq_ == nullptr) return Status::Unavailable("mqtt: not connected");
    int rc = mosquitto_publish(mosq_, id, message.topic.c_str(), static_cast<int>(message.payload.size()),
                               message.payload.data(), 1, message.retain);
    return rc == MOSQ_ERR_SUCCESS ? Status::OK() : error(rc);
  }

  void disconnect() override {
    MutexLock lock(mutex_);
    if (mosq_ == nullptr) return;
    // The order matters: disconnecting lets the network loop end, the unforced stop waits for its
    // thread, and only then can the client it uses be destroyed.
    mosquitto_disconnect(mosq_);
    if (started_) mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
    // Makes a second call, such as the destructor's, do nothing.
    mosq_ = nullptr;
  }

 private:
  static Status error(int rc) {
    // For MOSQ_ERR_ERRNO the library's text would depend on errno at this moment, so a fixed text
    // is used.
    return Status::Unavailable(std::string("mqtt: ") +
                               (rc == MOSQ_ERR_ERRNO ? "system error" : mosquitto_strerror(rc)));
  }

  const MqttSettings settings_;
  Mutex mutex_;
  mosquitto* mosq_ ACT_GUARDED_BY(mutex_) = nullptr;
  bool started_ = false;
  Events events_;  // set before the network thread starts
};

}  // namespace

std::unique_ptr<MqttLink> makeMosquittoLink(const MqttSettings& settings) {
  return std::make_unique<MosquittoLink>(settings);
}

}  // namespace act
