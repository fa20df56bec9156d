/*
 * Runs a RunPublisher between a RunStore on disk and a fake broker, and checks what is sent, in
 * what order, and when a run leaves the outbox. Each connection gets a new FakeLink, which
 * registers its callbacks with the one FakeBroker and logs its messages there. The test plays the
 * broker through ackAll() and dropConnection(), which call the newest link's callbacks. Publishing
 * goes on in the background, so the test waits with eventually() before it compares.
 */
#include "publish/run_publisher.h"

#include <gtest/gtest.h>

#include <mutex>

#include "history/run_store.h"
#include "json/record_reader.h"
#include "platform/env.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/temp_workdir.h"

namespace act {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The broker side of the fake links: what each link published, and the test's
// hand on the acknowledgements and on the connection.
struct FakeBroker {
  // link is the index into links of the connection that carried the message; id is the number
  // publish() gave out and acknowledged() expects back.
  struct Sent {
    int link;
    int id;
    MqttMessage message;
  };
  std::mutex mutex;
  std::vector<Sent> sent;
  std::vector<MqttMessage> wills;
  // One entry for each connect(), so back() is the newest connection.
  std::vector<MqttLink::Events> links;
  // Runs on across links, so an id is not used twice in a test.
  int nextId = 1;
  bool ackAtOnce = false;

  // Returns a copy, so a caller can walk it without the lock while the publisher goes on sending.
  std::vector<Sent> sentCopy() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }
  // The run ids published on the runs topic, in order.
  std::vector<int64_t> runIds() {
    std::vector<int64_t> ids;
    for (const Sent& s : sentCopy()) {
      // Passes over the state messages. The size check comes first because size() - 5 would wrap
      // around for a shorter topic.
      if (s.message.topic.size() < 5 || s.message.topic.substr(s.message.topic.size() - 5) != "/runs") continue;
      int64_t id = 0;
      json::RecordReader r = json::RecordReader::fromText(s.message.payload);
      r.read("id", &id);
      ids.push_back(id);
    }
    return ids;
  }
  void ackAll() {
    std::vector<Sent> all = sentCopy();
    MqttLink::Events events;
    {
      std::lock_guard<std::mutex> lock(mutex);
      events = links.back();
    }
    // Called without the lock, since a callback that publishes would take the same mutex and
    // deadlock. Messages of earlier links are passed over: their acknowledgements ended with their
    // connection.
    for (const Sent& s : all)
      if (s.link == static_cast<int>(links.size()) - 1) events.acknowledged(s.id);
  }
  void dropConnection() {
    MqttLink::Events events;
    {
      std::lock_guard<std::mutex> lock(mutex);
      events = links.back();
    }
    events.lost("connection lost: test");
  }
};

class FakeLink : public MqttLink {
 public:
  explicit FakeLink(FakeBroker& broker) : broker_(broker) {}
  Status connect(const MqttMessage& will, Events events) override {
    {
      std::lock_guard<std::mutex> lock(broker_.mutex);
      broker_.wills.push_back(will);
      broker_.links.push_back(events);
      index_ = static_cast<int>(broker_.links.size()) - 1;
    }
    // Comes after index_ is set and the lock is released: the publisher may publish from inside
    // this callback, and publish() needs both.
    events.connected();
    return Status::OK();
  }
  Status publish(const MqttMessage& message, int* id) override {
    MqttLink::Events events;
    {
      std::lock_guard<std::mutex> lock(broker_.mutex);
      *id = broker_.nextId++;
      broker_.sent.push_back({index_, *id, message});
      if (!broker_.ackAtOnce) return Status::OK();
      // Copied under the lock and called after it, for the same reason as in ackAll().
      events = broker_.links[index_];
    }
    events.acknowledged(*id);
    return Status::OK();
  }
  void disconnect() override {}

 private:
  FakeBroker& broker_;
  int index_ = -1;
};

class RunPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.clock = &clock_;  // the reconnect's pause passes at once
    setEnv(&env_);
    ASSERT_TRUE(RunStore::open(dir_.path() + "/history.db", {100, 64 << 20, true}, &store_).ok());
  }
  void TearDown() override { setEnv(nullptr); }

  // Returns the id the store assigned. The runs share the same times, so the order the test checks
  // cannot come from their timestamps.
  int64_t record(const char* outcome) {
    act::Run r;
    r.kind = RunKind::Station;
    r.station = "strobe_output";
    r.startedMs = 1000;
    r.endedMs = 2000;
    r.outcome = outcome;
    r.device = {"SN1", "Camera", "PN", "A"};
    EXPECT_TRUE(store_->record(&r).ok());
    return r.id;
  }

  // Returns a publisher that is not started yet. It refers to the store and the broker, and the
  // store's callback keeps a raw pointer to it, so nothing may be recorded once it is destroyed.
  std::unique_ptr<RunPublisher> publisher() {
    MqttSettings settings;
    settings.host = "broker.test";
    auto p = std::make_unique<RunPublisher>(settings, "3c22fb000001", *store_,
                                            [] { return DeviceState{"SN1", "Camera", "PN", "A", true}; },
                                            [this](const MqttSettings&) { return std::make_unique<FakeLink>(broker_); });
    store_->setOnQueued([raw = p.get()] { raw->wake(); });
    return p;
  }

  testing::FakeClock clock_;
  Env env_ = env();
  // Declared before store_, so the store is destroyed before the folder that holds its database.
  testing::TempDir dir_;
  std::unique_ptr<RunStore> store_;
  FakeBroker broker_;
};

TEST(ReconnectDelay, BacksOffToThirtySeconds) {
  // Doubles from 1 s; the sixth step would be 32 s and is cut to 30 s.
  const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
  for (int failures = 1; failures <= 7; ++failures) EXPECT_EQ(reconnectDelay(failures), expected[failures - 1]);
}

// Runs go in the order they ended and leave the outbox only when the broker
// acknowledged them; after a lost connection the unacknowledged ones go
// again, in order, on a new link.
TEST_F(RunPublisherTest, DeliversInOrderAndOnlyOnAcknowledgement) {
  // Recorded before the publisher exists, so these two must be read from the store at start; the
  // third, recorded later, arrives through wake().
  const int64_t first = record(kPassed), second = record(kFailed);
  auto p = publisher();
  p->start();
  ASSERT_TRUE(eventually([&] { return broker_.runIds().size() == 2; }));
  EXPECT_EQ(broker_.runIds(), (std::vector<int64_t>{first, second}));
  EXPECT_EQ(store_->undelivered(), 2);  // nothing acknowledged yet

  const int64_t third = record(kPassed);
  ASSERT_TRUE(eventually([&] { return broker_.runIds().size() == 3; }));
  broker_.dropConnection();
  ASSERT_TRUE(eventually([&] { return broker_.runIds().size() == 6; }));  // a new link, all three again
  EXPECT_EQ(broker_.runIds(), (std::vector<int64_t>{first, second, third, first, second, third}));
  // Acknowledges only the second link's copies, which is enough to clear all three runs.
  broker_.ackAll();
  ASSERT_TRUE(eventually([&] { return store_->undelivered() == 0; }));

  // The Will and the state: retained, "online" first, false in the Will.
  ASSERT_FALSE(broker_.wills.empty());
  EXPECT_EQ(broker_.wills[0].topic, "activation-service/3c22fb000001/state");
  EXPECT_TRUE(broker_.wills[0].retain);
  // rfind() from position 0 that returns 0 means "starts with", so later fields of the payload are
  // left open.
  EXPECT_EQ(broker_.wills[0].payload.rfind(R"({"online":false,"serial_number":"SN1")", 0), 0u) << broker_.wills[0].payload;
  const auto sent = broker_.sentCopy();
  EXPECT_EQ(sent[0].message.topic, "activation-service/3c22fb000001/state");
  EXPECT_EQ(sent[0].message.payload.rfind(R"({"online":true,)", 0), 0u);

  // One pause only, reconnectDelay(1): the first connection was made without waiting.
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{1s}));  // the pause before the new link
  // The orderly stop says offline before it goes.
  broker_.ackAtOnce = true;
  // Acknowledgements now come from inside publish(), so the final message needs no ackAll() while
  // stop() runs.
  p->stop();
  // An MQTT broker discards the Will after an orderly disconnect, so the publisher must send the
  // offline state itself, retained to replace the "online" one.
  const auto last = broker_.sentCopy().back().message;
  EXPECT_EQ(last.topic, "activation-service/3c22fb000001/state");
  EXPECT_TRUE(last.retain);
  EXPECT_EQ(last.payload.rfind(R"({"online":false,)", 0), 0u);
}

}  // namespace
}  // namespace act
