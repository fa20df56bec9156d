// The process's own figures under the usual process_* names, read from
// /proc/self at each scrape: CPU seconds, resident, private and virtual
// memory, open and allowed file descriptors, start time.
//
// The parsers are pure and safe from any thread; the reader reads the files
// each time it is called.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "metrics/registry.h"

namespace act::metrics {

struct ProcessStat {
  double cpuSeconds = 0;      // user and system time
  double startSeconds = 0;    // since boot
  uint64_t virtualBytes = 0;
  uint64_t residentBytes = 0;
};

// Parses the text of /proc/self/stat with ticksPerSecond clock ticks and
// pages of pageSize bytes; nothing when it is not of that form.
std::optional<ProcessStat> parseProcessStat(std::string_view text, long ticksPerSecond, long pageSize);

// The private memory (Private_Clean + Private_Dirty, in bytes) of the text of
// /proc/self/smaps_rollup; nothing when neither line is there.
std::optional<uint64_t> parsePrivateBytes(std::string_view text);

// The boot time ("btime", seconds since the epoch) of the text of /proc/stat.
std::optional<double> parseBootTime(std::string_view text);

// Registers the process_* families, read from /proc at each scrape; a file
// that cannot be read leaves its figures out.
void addProcessMetrics(Registry& registry);

}  // namespace act::metrics
