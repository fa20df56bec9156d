/*
 * Pins the exact text of a scrape and the number format. Metrics are added to a Registry and the
 * whole scrape is compared as one string, so family order, escaping and line breaks all count.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <limits>

namespace act::metrics {
namespace {

TEST(Registry, WritesFamiliesInOrderWithHelpTypeAndEscapedLabels) {
  Counter requests, other;
  Gauge open;
  requests.inc(3);
  other.inc();
  open.set(2);
  Registry r;
  r.add("x_requests_total", "Requests by route.\nSecond line \\ here.", requests, {{"route", "a\"b\\c\nd"}});
  r.add("x_open", "Open now.", open);
  // Joins the family made by the first add: the sample goes under that one header, ahead of
  // x_open, and this help text is dropped.
  r.add("x_requests_total", "ignored", other, {{"route", "menu"}});
  EXPECT_EQ(r.scrape(),
            "# HELP x_requests_total Requests by route.\\nSecond line \\\\ here.\n"
            "# TYPE x_requests_total counter\n"
            "x_requests_total{route=\"a\\\"b\\\\c\\nd\"} 3\n"
            "x_requests_total{route=\"menu\"} 1\n"
            "# HELP x_open Open now.\n"
            "# TYPE x_open gauge\n"
            "x_open 2\n");
}

TEST(Registry, HistogramBucketsAreCumulativeAndCountIsTheInfBucket) {
  Histogram h({0.25, 0.5, 1});
  // A bucket counts all values up to its bound: 0.125 and 0.25 give 2, 0.375 makes 3, 0.75 makes
  // 4, and 7.0 reaches only +Inf. The values are exact in binary, so the sum is exactly 8.5.
  for (double v : {0.125, 0.25, 0.375, 0.75, 7.0}) h.observe(v);
  Registry r;
  r.add("x_latency_seconds", "Latency.", h, {{"kind", "t"}});
  EXPECT_EQ(r.scrape(),
            "# HELP x_latency_seconds Latency.\n"
            "# TYPE x_latency_seconds histogram\n"
            "x_latency_seconds_bucket{kind=\"t\",le=\"0.25\"} 2\n"  // the bound itself counts in
            "x_latency_seconds_bucket{kind=\"t\",le=\"0.5\"} 3\n"
            "x_latency_seconds_bucket{kind=\"t\",le=\"1\"} 4\n"
            "x_latency_seconds_bucket{kind=\"t\",le=\"+Inf\"} 5\n"
            "x_latency_seconds_sum{kind=\"t\"} 8.5\n"
            "x_latency_seconds_count{kind=\"t\"} 5\n");
}

TEST(Registry, ReadFamiliesAreAskedAtEachScrapeAndLeftOutWhenEmpty) {
  std::string firmware;
  Registry r;
  // The lambda holds firmware by reference, so the second scrape sees the new value without
  // another add.
  r.addRead("x_info", "Info.", Type::gauge, [&firmware] {
    if (firmware.empty()) return std::vector<Sample>{};
    return std::vector<Sample>{{{{"firmware", firmware}}, 1}};
  });
  EXPECT_EQ(r.scrape(), "");
  firmware = "1.18.5";
  EXPECT_EQ(r.scrape(), "# HELP x_info Info.\n# TYPE x_info gauge\nx_info{firmware=\"1.18.5\"} 1\n");
}

TEST(FormatValue, ShortestTextAndSpecialValues) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{0, "0"}, {42, "42"}, {0.1, "0.1"}, {1e21, "1e+21"}, {-2.5, "-2.5"},
               {std::numeric_limits<double>::infinity(), "+Inf"}, {-std::numeric_limits<double>::infinity(), "-Inf"},
               {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  // Compares text, since NaN does not equal itself as a number.
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.v), c.text) << c.v;
}

}  // namespace
}  // namespace act::metrics
