// The service's figures for a Prometheus scrape: counters, gauges and
// histograms, and the registry that writes them in the text exposition format
// (version 0.0.4).
//
// The figures live in the objects that count (the board, the server, the
// stations' shell); main registers them in one Registry before serving, by
// reference, and the /metrics route writes it. Counting is a relaxed atomic
// operation, never a lock: safe from any thread, cheap on the trigger path.
// A Registry is filled during start-up only; scrape() is then safe from many
// threads at once (families read when scraped must be so too).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace act::metrics {

class Counter {
 public:
  void inc(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void set(double v) { value_.store(v, std::memory_order_relaxed); }
  void add(double d) { value_.fetch_add(d, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into fixed buckets by upper bound (inclusive).
class Histogram {
 public:
  // bounds: ascending upper bounds; +Inf is implied.
  explicit Histogram(std::vector<double> bounds);
  void observe(double v);

  const std::vector<double>& bounds() const { return bounds_; }
  // Observations per bucket, not cumulative; the last is the +Inf bucket's own.
  std::vector<uint64_t> bucketCounts() const;
  double sum() const { return sum_.load(std::memory_order_relaxed); }

 private:
  std::vector<double> bounds_;
  std::deque<std::atomic<uint64_t>> counts_;  // bounds_.size() + 1
  std::atomic<double> sum_{0};
};

// Label names and values of one series, in the order written.
using Labels = std::vector<std::pair<std::string, std::string>>;

enum class Type { counter, gauge, histogram };

// One sample read at scrape time.
struct Sample {
  Labels labels;
  double value = 0;
};

class Registry {
 public:
  // Adds one series of the family name (created at its first series, written
  // in the order families were created). The object outlives the registry.
  void add(const std::string& name, const std::string& help, const Counter& counter, Labels labels = {});
  void add(const std::string& name, const std::string& help, const Gauge& gauge, Labels labels = {});
  void add(const std::string& name, const std::string& help, const Histogram& histogram, Labels labels = {});
  // A counter or gauge family whose samples read() returns at each scrape.
  void addRead(const std::string& name, const std::string& help, Type type, std::function<std::vector<Sample>()> read);

  // The whole exposition: # HELP and # TYPE, then each series.
  std::string scrape() const;

 private:
  struct Series {
    Labels labels;
    const Counter* counter = nullptr;
    const Gauge* gauge = nullptr;
    const Histogram* histogram = nullptr;
  };
  struct Family {
    std::string name, help;
    Type type;
    std::vector<Series> series;
    std::function<std::vector<Sample>()> read;
  };
  Family& family(const std::string& name, const std::string& help, Type type);

  std::deque<Family> families_;
};

// The content type of the exposition.
inline constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// v as the exposition writes a sample value: shortest round-trip text, "+Inf",
// "-Inf" or "NaN".
std::string formatValue(double v);

// A label value escaped for the exposition: backslash, double quote and line
// feed as \\, \" and \n.
std::string escapeLabelValue(std::string_view v);

}  // namespace act::metrics
