/*
 * Keeps reply counts in one flat table of relaxed atomics, where a series number combines route
 * family and status class. Counting a reply touches only the calling thread's stripe, while a
 * scrape adds up the same series across the stripes. The registered reader holds a pointer to this
 * object, which must therefore outlive its use by the registry.
 */
#include "service/http_metrics.h"

namespace act {

namespace {
// The calling thread's stripe: threads take slots in the order they first count.
size_t threadSlot(size_t stripes) {
  // With 16 stripes the seventeenth thread gets slot 16 % 16 = 0 and shares the first thread's
  // stripe; counts stay exact because the adds are atomic.
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  return slot % stripes;
}
}  // namespace

HttpMetrics::HttpMetrics(std::vector<std::string> families, std::function<size_t(std::string_view path)> familyOf)
    : families_(std::move(families)), familyOf_(std::move(familyOf)) {
  // Must stay last: countReply finds it at size() - 1 and caps familyOf_'s index at size() - 2.
  families_.push_back("invalid");
  const size_t perLine = std::size(Line{}.counts);
  // Rounds up to whole lines, so no two stripes share one: 3 families give 15 counts, (15 + 7) / 8
  // = 2 lines.
  stripeLines_ = (families_.size() * kClasses + perLine - 1) / perLine;
  lines_ = std::vector<Line>(kStripes * stripeLines_);
}

uint64_t HttpMetrics::replies(size_t series) const {
  const size_t perLine = std::size(Line{}.counts);
  uint64_t sum = 0;
  for (size_t stripe = 0; stripe < kStripes; ++stripe)
    sum += lines_[stripe * stripeLines_ + series / perLine].counts[series % perLine].load(std::memory_order_relaxed);
  return sum;
}

void HttpMetrics::countReply(const std::string* path, int status) {
  const size_t family = path != nullptr ? std::min(familyOf_(*path), families_.size() - 2) : families_.size() - 1;
  // 404 gives 4 - 1 = 3; a status outside 100 to 599 counts as 5xx.
  const size_t statusClass = status >= 100 && status < 600 ? static_cast<size_t>(status / 100 - 1) : kClasses - 1;
  const size_t series = family * kClasses + statusClass;
  const size_t perLine = std::size(Line{}.counts);
  lines_[threadSlot(kStripes) * stripeLines_ + series / perLine].counts[series % perLine].fetch_add(
      1, std::memory_order_relaxed);
}

void HttpMetrics::addTo(metrics::Registry& registry) const {
  static constexpr const char* kHelp = "HTTP replies sent, by route family and status class.";
  registry.addRead("activation_service_http_requests_total", kHelp, metrics::Type::counter, [this] {
    std::vector<metrics::Sample> samples;
    // Series still at zero are reported too.
    for (size_t f = 0; f < families_.size(); ++f) {
      for (size_t c = 0; c < kClasses; ++c) {
        samples.push_back({{{"route", families_[f]}, {"code", std::to_string(c + 1) + "xx"}},
                           static_cast<double>(replies(f * kClasses + c))});
      }
    }
    return samples;
  });
  registry.add("activation_service_http_connections_open", "HTTP connections open now.", open_);
  registry.add("activation_service_http_connections_refused_total",
               "HTTP connections closed at once because the connection cap was reached or no descriptor was left.",
               refused_);
  registry.add("activation_service_http_connections_over_share_total",
               "HTTP connections of senders outside the allow lists closed at once: the sender's share, or "
               "all such senders' share, was full.",
               shed_);
}

}  // namespace act
