// The process's own figures under the usual process_* names, read from
// /proc/self at each scrape: CPU seconds, resident, private and virtual
// memory, open and allowed file descriptors, start time. Only files the
// kernel answers without walking the page tables (stat, statm) are read, so a
// scrape stays well under a millisecond.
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
};

// Parses the text of /proc/self/stat with ticksPerSecond clock ticks;
// nothing when it is not of that form.
std::optional<ProcessStat> parseProcessStat(std::string_view text, long ticksPerSecond);

struct ProcessMemory {
  uint64_t virtualBytes = 0;
  uint64_t residentBytes = 0;
  uint64_t privateBytes = 0;  // resident and not file-backed or shared: heap, stacks
};

// Parses the text of /proc/self/statm with pages of pageSize bytes; nothing
// when it is not of that form.
std::optional<ProcessMemory> parseProcessMemory(std::string_view text, long pageSize);

// The boot time ("btime", seconds since the epoch) of the text of /proc/stat.
std::optional<double> parseBootTime(std::string_view text);

// Registers the process_* families, read from /proc at each scrape; a file
// that cannot be read leaves its figures out.
void addProcessMetrics(Registry& registry);

}  // namespace act::metrics
