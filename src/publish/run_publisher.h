// RunPublisher: delivers the history's finished runs to the plant's broker
// and keeps the device's retained state there.
//
// Each run of the outbox (RunStore) is published with QoS 1 to
// <prefix>/<device>/runs, in the order the runs ended, and taken out of the
// outbox only once the broker acknowledged it (PUBACK); after a lost
// connection, a restart or a kill the undelivered ones go again, in order, so
// delivery is at least once (the run's id tells a duplicate). The retained
// <prefix>/<device>/state says "online": true while connected and is
// published again when one of its fields changes; the Will (and an orderly
// stop, before it disconnects) sets it to "online": false.
//
// One owned thread connects, backs off after a failure (1 s, doubling, at most
// kLongestReconnectDelay) and publishes; the library's network thread only
// reports events. Nothing here holds an HTTP worker. Owned by main: start()
// after the history is open, stop() at the orderly stop. Safe for concurrent
// use without external synchronization.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "history/run_store.h"
#include "metrics/registry.h"
#include "platform/mutex.h"
#include "platform/task.h"
#include "publish/mqtt_link.h"
#include "publish/mqtt_settings.h"

namespace act {

inline constexpr std::chrono::seconds kLongestReconnectDelay{30};
// How many runs may wait for their PUBACK at once.
inline constexpr int kPublishWindow = 64;

// The state's fields besides "online" and the last run, as the device has them now.
struct DeviceState {
  std::string serialNumber, product, partNumber, revision;
  bool boardInService = false;
};

// The pause before the next connection attempt after `failures` failed ones in a row.
std::chrono::milliseconds reconnectDelay(int failures);

class RunPublisher;

// Registers the activation_service_mqtt_* figures of publisher; without one
// (no broker configured) they read 0: nothing is pending for a broker.
void addPublishMetrics(metrics::Registry& registry, const RunPublisher* publisher);

class RunPublisher {
 public:
  // store: the outbox (outlives the publisher); device: the topics' device
  // part; deviceState: read on the publisher's thread.
  RunPublisher(MqttSettings settings, std::string device, RunStore& store, std::function<DeviceState()> deviceState,
               MqttLinkFactory makeLink = makeMosquittoLink);
  ~RunPublisher();  // stop()
  RunPublisher(const RunPublisher&) = delete;
  RunPublisher& operator=(const RunPublisher&) = delete;

  void start();
  // Publishes "online": false, waits for it briefly, disconnects and ends the thread.
  void stop();
  // A run was queued, or the state may have changed: look now.
  void wake();

  bool connected() const { return connected_.load(); }
  const RunStore& store() const { return store_; }
  uint64_t delivered() const { return delivered_.value(); }
  uint64_t connectFailures() const { return connectFailures_.value(); }

  const std::string& runsTopic() const { return runsTopic_; }
  const std::string& stateTopic() const { return stateTopic_; }

 private:
  void run(const StopSignal& stop);
  bool session(int* failures);     // one connection; false when stopping
  std::string statePayload(bool online);
  void onAcknowledged(int id);
  void onLost(const std::string& why);

  MqttSettings settings_;
  const std::string runsTopic_, stateTopic_;
  RunStore& store_;
  const std::function<DeviceState()> deviceState_;
  const MqttLinkFactory makeLink_;

  Mutex mutex_;
  CondVar changed_;
  bool quit_ ACT_GUARDED_BY(mutex_) = false;
  bool woken_ ACT_GUARDED_BY(mutex_) = false;
  bool up_ ACT_GUARDED_BY(mutex_) = false;        // the session's connection is up
  std::string lostWhy_ ACT_GUARDED_BY(mutex_);    // why it went, once it did
  std::deque<int> acknowledged_ ACT_GUARDED_BY(mutex_);  // message ids the broker acknowledged
  std::atomic<bool> connected_{false};
  metrics::Counter delivered_, connectFailures_;
  Task task_;  // last: stopped before the members its body uses go
};

}  // namespace act
