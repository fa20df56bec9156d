#include "publish/run_publisher.h"

#include <algorithm>
#include <vector>

#include "history/run_export.h"
#include "json/writer.h"
#include "platform/env.h"
#include "platform/log.h"

namespace act {
namespace {

// How long a connection attempt, and the orderly stop's last message, may take.
constexpr std::chrono::seconds kConnectBound{15};
constexpr std::chrono::seconds kGoodbyeBound{2};
// How often the state's fields are looked at while nothing else happens.
constexpr std::chrono::seconds kStateLook{2};

}  // namespace

std::chrono::milliseconds reconnectDelay(int failures) {
  std::chrono::milliseconds delay{1000};
  for (int i = 1; i < failures && delay < kLongestReconnectDelay; ++i) delay *= 2;
  return std::min<std::chrono::milliseconds>(delay, kLongestReconnectDelay);
}

RunPublisher::RunPublisher(MqttSettings settings, std::string device, RunStore& store,
                           std::function<DeviceState()> deviceState, MqttLinkFactory makeLink)
    : settings_(std::move(settings)),
      runsTopic_(settings_.topicPrefix + "/" + device + "/runs"),
      stateTopic_(settings_.topicPrefix + "/" + device + "/state"),
      store_(store),
      deviceState_(std::move(deviceState)),
      makeLink_(std::move(makeLink)) {
  if (settings_.clientId.empty()) settings_.clientId = device;
}

RunPublisher::~RunPublisher() { stop(); }

void RunPublisher::start() {
  {
    MutexLock lock(mutex_);
    if (quit_) return;
  }
  task_.start("mqtt-publisher", [this](const StopSignal& stop) { run(stop); });
}

void RunPublisher::stop() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
    changed_.notifyAll();
  }
  task_.stop();
}

void RunPublisher::wake() {
  MutexLock lock(mutex_);
  woken_ = true;
  changed_.notifyAll();
}

void RunPublisher::onAcknowledged(int id) {
  MutexLock lock(mutex_);
  acknowledged_.push_back(id);
  changed_.notifyAll();
}

void RunPublisher::onLost(const std::string& why) {
  MutexLock lock(mutex_);
  if (lostWhy_.empty()) lostWhy_ = why.empty() ? "closed" : why;
  changed_.notifyAll();
}

std::string RunPublisher::statePayload(bool online) {
  const DeviceState device = deviceState_();
  std::vector<Run> newest;
  store_.list({}, std::nullopt, std::nullopt, 8, &newest);
  auto last = std::find_if(newest.begin(), newest.end(), [](const Run& r) { return r.outcome != kRunning; });
  json::Writer w(json::Writer::Layout::Compact);
  w.beginObject();
  w.key("online").boolean(online);
  w.key("serial_number").string(device.serialNumber);
  w.key("product").string(device.product);
  w.key("part_number").string(device.partNumber);
  w.key("revision").string(device.revision);
  w.key("board_in_service").boolean(device.boardInService);
  w.key("last_run_id");
  if (last != newest.end()) {
    w.integer(last->id);
  } else {
    w.null();
  }
  w.key("last_run_outcome");
  if (last != newest.end()) {
    w.string(last->outcome);
  } else {
    w.null();
  }
  w.key("version").string(ACT_VERSION);
  w.endObject();
  return w.text();
}

void RunPublisher::run(const StopSignal& stop) {
  int failures = 0;
  while (session(&failures)) {
    {
      MutexLock lock(mutex_);
      if (quit_) return;
    }
    env().clock->sleepFor(reconnectDelay(failures), &stop);
  }
}

bool RunPublisher::session(int* failures) {
  const std::string broker = settings_.host + ":" + std::to_string(settings_.port);
  std::unique_ptr<MqttLink> link = makeLink_(settings_);
  {
    MutexLock lock(mutex_);
    if (quit_) return false;
    up_ = false;
    lostWhy_.clear();
    acknowledged_.clear();
    woken_ = true;  // once connected, the state and the outbox go at once
  }
  MqttLink::Events events{[this] {
                            MutexLock lock(mutex_);
                            up_ = true;
                            changed_.notifyAll();
                          },
                          [this](const std::string& why) { onLost(why); },
                          [this](int id) { onAcknowledged(id); }};
  Status s = link->connect({stateTopic_, statePayload(false), true}, std::move(events));
  bool quit = false;
  {
    MutexLock lock(mutex_);
    if (s.ok())
      changed_.waitFor(mutex_, kConnectBound, [this]() ACT_REQUIRES(mutex_) { return quit_ || up_ || !lostWhy_.empty(); });
    if (s.ok() && !up_) s = Status::Unavailable(lostWhy_.empty() ? "no answer" : lostWhy_);
    quit = quit_ && !up_;
  }
  if (quit) {  // stopped before the broker answered
    link->disconnect();
    return false;
  }
  if (!s.ok()) {
    link->disconnect();
    if (++*failures == 1) logln(LogLevel::warning, "MQTT: cannot reach the plant's broker at " + broker + ", trying again:", s);
    connectFailures_.inc();
    return true;
  }
  *failures = 0;
  connected_ = true;
  logln("MQTT: connected to the plant's broker at " + broker);

  std::map<int, int64_t> inFlight;  // message id -> outbox seq (0: the state)
  int64_t after = 0;                // the last seq published in this session
  std::string shownState;
  auto send = [&](const MqttMessage& m, int64_t seq) {
    int id = 0;
    Status sent = link->publish(m, &id);
    if (sent.ok()) inFlight[id] = seq;
    return sent;
  };
  for (;;) {
    std::vector<int> acked;
    std::string lost;
    bool quit = false;
    {
      MutexLock lock(mutex_);
      changed_.waitFor(mutex_, kStateLook, [this]() ACT_REQUIRES(mutex_) {
        return quit_ || woken_ || !lostWhy_.empty() || !acknowledged_.empty();
      });
      woken_ = false;
      acked.assign(acknowledged_.begin(), acknowledged_.end());
      acknowledged_.clear();
      lost = lostWhy_;
      quit = quit_;
    }
    std::vector<int64_t> delivered;
    for (int id : acked) {
      auto it = inFlight.find(id);
      if (it == inFlight.end()) continue;
      if (it->second > 0) delivered.push_back(it->second);
      inFlight.erase(it);
    }
    if (Status marked = store_.markDelivered(delivered); !marked.ok()) {
      logln(LogLevel::error, "MQTT: cannot mark runs delivered:", marked);
    } else {
      delivered_.inc(delivered.size());
    }
    if (quit) {
      int id = 0;
      if (link->publish({stateTopic_, statePayload(false), true}, &id).ok()) {
        MutexLock lock(mutex_);
        changed_.waitFor(mutex_, kGoodbyeBound, [&]() ACT_REQUIRES(mutex_) {
          return !lostWhy_.empty() || std::find(acknowledged_.begin(), acknowledged_.end(), id) != acknowledged_.end();
        });
      }
      link->disconnect();
      connected_ = false;
      return false;
    }
    if (!lost.empty()) {
      connected_ = false;
      link->disconnect();
      logln(LogLevel::warning, "MQTT: connection to the plant's broker lost, reconnecting:", lost);
      *failures = 1;
      return true;
    }
    if (std::string state = statePayload(true); state != shownState) {
      if (send({stateTopic_, state, true}, 0).ok()) shownState = std::move(state);
    }
    while (static_cast<int>(inFlight.size()) < kPublishWindow) {
      std::vector<RunStore::OutboxRun> batch;
      if (Status read = store_.outbox(after, kPublishWindow - static_cast<int>(inFlight.size()), &batch); !read.ok()) {
        logln(LogLevel::error, "MQTT: cannot read the outbox:", read);
        break;
      }
      if (batch.empty()) break;
      for (const RunStore::OutboxRun& queued : batch) {
        std::string payload;
        appendJsonLine(queued.run, &payload);
        payload.pop_back();  // the line's "\n"
        if (!send({runsTopic_, payload, false}, queued.seq).ok()) break;
        after = queued.seq;
      }
    }
  }
}

void addPublishMetrics(metrics::Registry& registry, const RunPublisher* publisher) {
  // Each figure is read of the publisher when there is one, else 0.
  auto figure = [&registry, publisher](const char* name, const char* help, metrics::Type type,
                                       std::function<double(const RunPublisher&)> read) {
    registry.addRead(name, help, type, [publisher, read] {
      return std::vector<metrics::Sample>{{{}, publisher != nullptr ? read(*publisher) : 0.0}};
    });
  };
  figure("activation_service_mqtt_broker_connected", "1 while the plant's MQTT broker is connected.",
         metrics::Type::gauge, [](const RunPublisher& p) { return p.connected() ? 1.0 : 0.0; });
  figure("activation_service_mqtt_runs_pending", "Finished runs not yet acknowledged by the broker.",
         metrics::Type::gauge, [](const RunPublisher& p) { return double(p.store().undelivered()); });
  figure("activation_service_mqtt_runs_delivered_total", "Runs the broker acknowledged.", metrics::Type::counter,
         [](const RunPublisher& p) { return double(p.delivered()); });
  figure("activation_service_mqtt_runs_pruned_undelivered_total",
         "Runs the history pruned before the broker acknowledged them.", metrics::Type::counter,
         [](const RunPublisher& p) { return double(p.store().prunedUndelivered()); });
  figure("activation_service_mqtt_connect_failures_total", "Connection attempts to the broker that failed.",
         metrics::Type::counter, [](const RunPublisher& p) { return double(p.connectFailures()); });
  figure("activation_service_mqtt_oldest_pending_age_seconds",
         "Age of the oldest run not yet acknowledged by the broker; 0 when none.", metrics::Type::gauge,
         [](const RunPublisher& p) {
           std::optional<int64_t> ended;
           p.store().oldestUndelivered(&ended);
           return ended ? std::max(0.0, (unixMs(env().clock->now()) - *ended) / 1000.0) : 0.0;
         });
}

}  // namespace act
