#include "app/service_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/route_families.h"
#include "service/http_metrics.h"
#include "testing/eventually.h"

namespace act {
namespace {

// Keeps each message in the order it was sent. The mutex is needed because keep-alives arrive from
// another thread while the test reads the list.
class FakeNotifier : public ServiceNotifier {
 public:
  explicit FakeNotifier(std::chrono::microseconds interval) : interval_(interval) {}
  void notify(const std::string& state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(state);
  }
  bool listening() const override { return true; }
  std::chrono::microseconds watchdogInterval() const override { return interval_; }
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Goes through sent(), which takes the lock itself. Holding mutex_ here as well would deadlock,
  // since std::mutex is not recursive.
  size_t pings() {
    auto s = sent();
    return static_cast<size_t>(std::count(s.begin(), s.end(), "WATCHDOG=1"));
  }

 private:
  const std::chrono::microseconds interval_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Passes its check each time, so in the keep-alive test the watched reader alone decides whether a
// ping goes out.
struct AnsweringProbe : IoProbe {
  bool answered() override { return true; }
};

TEST(ServiceStatus, ReadyOnceListeningAndAStatusLineAtEachBoardChange) {
  FakeNotifier notifier(std::chrono::microseconds(0));  // no keep-alive asked for
  ServiceStatus status(notifier);
  status.boardChanged(BoardState::connecting);
  status.listening(std::make_shared<AnsweringProbe>());
  status.boardChanged(BoardState::inService);
  status.boardChanged(BoardState::reconnecting);
  status.stopping();
  // The board state reported before listening() is remembered: READY=1 is followed by a status
  // line that still says connecting, now with "serving" in place of "starting".
  EXPECT_EQ(notifier.sent(), (std::vector<std::string>{"STATUS=starting; I/O board connecting", "READY=1",
                                                        "STATUS=serving; I/O board connecting",
                                                        "STATUS=serving; I/O board in service",
                                                        "STATUS=serving; I/O board lost, reconnecting",
                                                        "STOPPING=1"}));
}

TEST(ServiceStatus, KeepAliveOnlyWhileEveryCheckPasses) {
  FakeNotifier notifier(std::chrono::milliseconds(30));
  // Both are atomic because the check runs on the keep-alive's thread. They are declared outside
  // the block so that they outlive the status, whose check refers to them.
  std::atomic<bool> readerAlive{false};
  std::atomic<int> asked{0};
  {
    ServiceStatus status(notifier);
    status.watch({"the reader", [&] {
                    ++asked;
                    return readerAlive.load();
                  }});
    status.listening(std::make_shared<AnsweringProbe>());
    // Three checks without a ping show that a failing check holds the keep-alive back, and not
    // that none was due yet.
    ASSERT_TRUE(testing::eventually([&] { return asked >= 3; }));
    EXPECT_EQ(notifier.pings(), 0u);
    readerAlive = true;
    ASSERT_TRUE(testing::eventually([&] { return notifier.pings() >= 2; }));
  }
  const size_t pings = notifier.pings();
  // 50 ms is longer than the 30 ms interval, so a keep-alive that was still running would have
  // added a ping.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(notifier.pings(), pings);  // the destructor ended the keep-alive
}

TEST(RouteFamilies, PathsCountUnderTheirFamily) {
  const std::vector<std::string> names = routeFamilies();
  // A family name must end where a path part ends: /history/run and /history.csv count as history,
  // but /historyx and /menus fall back to index. /druv6_trigger_input belongs to the stations
  // although it begins like the druv6 routes.
  const struct {
    const char* path;
    const char* family;
  } cases[] = {{"/", "index"},
               {"/favicon.ico", "index"},
               {"/menu", "menu"},
               {"/menus", "index"},
               {"/product/activate", "product"},
               {"/druv6/open-relay", "druv6"},
               {"/druv6_trigger_input", "stations"},
               {"/relay-test/open", "stations"},
               {"/jetson-load-test/poll-status", "stations"},
               {"/video_test/update", "stations"},
               {"/css/style.css", "css"},
               {"/metrics", "metrics"},
               {"/history/run", "history"},
               {"/history.csv", "history"},
               {"/historyx", "index"}};
  for (const auto& c : cases) EXPECT_EQ(names.at(routeFamily(c.path)), c.family) << c.path;
}

TEST(HttpMetrics, RepliesByFamilyAndStatusClass) {
  HttpMetrics http(routeFamilies(), routeFamily);
  const std::string menu = "/menu", page = "/nothing";
  http.countReply(&menu, 200);
  http.countReply(&menu, 304);
  http.countReply(&page, 200);
  http.countReply(nullptr, 400);
  // Threads count into stripes of their own; the scrape sums them all.
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) http.countReply(&page, 404);
    });
  }
  for (auto& t : threads) t.join();
  metrics::Registry registry;
  http.addTo(registry);
  const std::string text = registry.scrape();
  for (const char* line : {"activation_service_http_requests_total{route=\"menu\",code=\"2xx\"} 1\n",
                           "activation_service_http_requests_total{route=\"menu\",code=\"3xx\"} 1\n",
                           "activation_service_http_requests_total{route=\"index\",code=\"2xx\"} 1\n",
                           "activation_service_http_requests_total{route=\"invalid\",code=\"4xx\"} 1\n",
                           "activation_service_http_requests_total{route=\"index\",code=\"4xx\"} 2000\n",
                           "activation_service_http_requests_total{route=\"css\",code=\"5xx\"} 0\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace act
