/*
 * Collects pointers to live counters, gauges and histograms, or callbacks that produce samples,
 * and renders them as Prometheus text. The add overloads and addRead both go through family, which
 * finds or creates the entry by name; scrape later walks those entries in creation order and reads
 * the values at that moment. Nothing locks families_, so registration must be complete before
 * scraping starts, while the counting objects may change during a scrape.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

namespace act::metrics {
namespace {

const char* typeName(Type type) {
  switch (type) {
    case Type::counter: return "counter";
    case Type::gauge: return "gauge";
    case Type::histogram: return "histogram";
  }
  return "untyped";
}

// HELP text escapes backslash and line feed only; a label value also quotes.
std::string escapeText(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the backslashes added here are not escaped again.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// name{a="x",b="y"} with extra appended to labels (the histogram's "le").
void writeSeriesName(std::string& out, const std::string& name, const Labels& labels,
                     const std::pair<std::string, std::string>* extra = nullptr) {
  out += name;
  // Without labels the name stands bare, with no empty braces.
  if (labels.empty() && extra == nullptr) return;
  out += '{';
  bool first = true;
  auto one = [&](const std::pair<std::string, std::string>& label) {
    if (!first) out += ',';
    first = false;
    out.append(label.first).append("=\"").append(escapeLabelValue(label.second)).append("\"");
  };
  for (const auto& label : labels) one(label);
  if (extra != nullptr) one(*extra);
  out += '}';
}

void writeSample(std::string& out, const std::string& name, const Labels& labels, double value,
                 const std::pair<std::string, std::string>* extra = nullptr) {
  writeSeriesName(out, name, labels, extra);
  out.append(" ").append(formatValue(value)).append("\n");
}

// Turns per-bucket counts into the running totals the format wants: bounds 1 and 5 with counts 2,
// 3, 1 give le="1" 2, le="5" 5, le="+Inf" 6, and _count 6.
void writeHistogram(std::string& out, const std::string& name, const Labels& labels, const Histogram& h) {
  const std::vector<uint64_t> counts = h.bucketCounts();
  uint64_t cumulative = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    cumulative += counts[i];
    const std::pair<std::string, std::string> le{"le", i < h.bounds().size() ? formatValue(h.bounds()[i]) : "+Inf"};
    writeSample(out, name + "_bucket", labels, static_cast<double>(cumulative), &le);
  }
  writeSample(out, name + "_sum", labels, h.sum());
  // Reuses the total of the one snapshot, so _count equals the +Inf bucket even while observe
  // runs; _sum is loaded separately and may be an observation ahead or behind.
  writeSample(out, name + "_count", labels, static_cast<double>(cumulative));
}

}  // namespace

// bounds_ is declared before counts_, so it is already filled when its size is read here.
Histogram::Histogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1) {
  // Bounds are constants of the code: a debug build or a test that makes the
  // histogram stops at an unsorted list, and nothing at run time can mend one.
  assert(std::is_sorted(bounds_.begin(), bounds_.end()) && "histogram bounds not ascending");
}

void Histogram::observe(double v) {
  // lower_bound finds the first bound not below v, which makes bounds inclusive: with 1 and 5, 1
  // goes to slot 0, 1.5 to slot 1, and 7 to the extra slot 2.
  const size_t i = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(v, std::memory_order_relaxed);
}

std::vector<uint64_t> Histogram::bucketCounts() const {
  std::vector<uint64_t> out;
  out.reserve(counts_.size());
  for (const auto& c : counts_) out.push_back(c.load(std::memory_order_relaxed));
  return out;
}

// The first call for a name fixes its help and type; later calls only get the existing entry.
// Growing a deque at its end leaves references to its elements valid.
Registry::Family& Registry::family(const std::string& name, const std::string& help, Type type) {
  for (Family& f : families_) {
    if (f.name == name) return f;
  }
  return families_.emplace_back(Family{name, help, type, {}, {}});
}

void Registry::add(const std::string& name, const std::string& help, const Counter& counter, Labels labels) {
  family(name, help, Type::counter).series.push_back({std::move(labels), &counter, nullptr, nullptr});
}

void Registry::add(const std::string& name, const std::string& help, const Gauge& gauge, Labels labels) {
  family(name, help, Type::gauge).series.push_back({std::move(labels), nullptr, &gauge, nullptr});
}

void Registry::add(const std::string& name, const std::string& help, const Histogram& histogram, Labels labels) {
  family(name, help, Type::histogram).series.push_back({std::move(labels), nullptr, nullptr, &histogram});
}

// A second call for the same name replaces the callback, while series registered through add stay
// and are written before its samples.
void Registry::addRead(const std::string& name, const std::string& help, Type type,
                       std::function<std::vector<Sample>()> read) {
  family(name, help, type).read = std::move(read);
}

std::string Registry::scrape() const {
  std::string out;
  out.reserve(8192);
  for (const Family& f : families_) {
    std::vector<Sample> read;
    // Runs before any output, because its result helps decide whether the header is written.
    if (f.read) read = f.read();
    // A family without a sample (an info metric with nothing to tell) is left out whole.
    if (f.series.empty() && read.empty()) continue;
    out.append("# HELP ").append(f.name).append(" ").append(escapeText(f.help, false)).append("\n");
    out.append("# TYPE ").append(f.name).append(" ").append(typeName(f.type)).append("\n");
    for (const Series& s : f.series) {
      if (s.counter != nullptr) writeSample(out, f.name, s.labels, static_cast<double>(s.counter->value()));
      if (s.gauge != nullptr) writeSample(out, f.name, s.labels, s.gauge->value());
      if (s.histogram != nullptr) writeHistogram(out, f.name, s.labels, *s.histogram);
    }
    for (const Sample& s : read) writeSample(out, f.name, s.labels, s.value);
  }
  return out;
}

std::string formatValue(double v) {
  // to_chars would spell these values "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, so the conversion fits and ec needs
  // no check.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

std::string escapeLabelValue(std::string_view v) { return escapeText(v, true); }

}  // namespace act::metrics
