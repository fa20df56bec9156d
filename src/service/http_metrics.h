// What the HTTP server counts: replies by route family and status class,
// connections open and connections refused at the cap.
//
// Built by main with the route families of the application and handed to the
// server; every member is an atomic, safe from all I/O threads at once. The
// reply counts are kept in stripes, one per thread slot and cache-line
// aligned, and summed when scraped: threads replying at once write no shared
// cache line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/registry.h"

namespace act {

class HttpMetrics {
 public:
  // families: the route families' names; familyOf gives a path's index into
  // them. The default has one family, "all".
  HttpMetrics(std::vector<std::string> families, std::function<size_t(std::string_view path)> familyOf);
  HttpMetrics() : HttpMetrics({"all"}, [](std::string_view) { return size_t{0}; }) {}

  // A reply went out with status; path is nullptr for a request refused
  // before its head could be read (counted under the family "invalid").
  void countReply(const std::string* path, int status);
  void connectionOpened() { open_.add(1); }
  void connectionClosed() { open_.add(-1); }
  void connectionRefused() { refused_.inc(); }
  void connectionShed() { shed_.inc(); }

  // Registers the families above.
  void addTo(metrics::Registry& registry) const;

 private:
  static constexpr size_t kClasses = 5;  // 1xx .. 5xx
  static constexpr size_t kStripes = 16;  // thread slots; threads beyond share one
  struct alignas(64) Line {
    std::atomic<uint64_t> counts[8];
  };
  uint64_t replies(size_t series) const;  // summed over the stripes

  std::vector<std::string> families_;  // the last is "invalid"
  std::function<size_t(std::string_view)> familyOf_;
  size_t stripeLines_;      // lines per stripe, for families_ x kClasses counts
  std::vector<Line> lines_;  // kStripes x stripeLines_
  metrics::Gauge open_;
  metrics::Counter refused_;
  metrics::Counter shed_;
};

}  // namespace act
