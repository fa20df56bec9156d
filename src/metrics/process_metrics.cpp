#include "metrics/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/file_util.h"

namespace act::metrics {
namespace {

template <class T>
bool parseNumber(std::string_view s, T* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The number of the line "key value ..." in text.
template <class T>
std::optional<T> keyedNumber(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto parts = fields(line);
    T value{};
    if (parts.size() >= 2 && parts[0] == key && parseNumber(parts[1], &value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> readProc(const char* path) {
  std::string text;
  if (!readWholeFile(path, &text).ok()) return std::nullopt;
  return text;
}

size_t openDescriptors() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    if (n > 0) --n;  // the listing's own
  }
  return n;
}

std::vector<Sample> one(double v) { return {Sample{{}, v}}; }

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view text, long ticksPerSecond, long pageSize) {
  // The command name in parentheses may hold blanks and parentheses: the
  // fields start after the last ")".
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  const auto f = fields(text.substr(close + 1));
  // f[0] is field 3 (state): utime 14, stime 15, starttime 22, vsize 23, rss 24.
  if (f.size() < 22) return std::nullopt;
  uint64_t utime = 0, stime = 0, start = 0, vsize = 0;
  int64_t rss = 0;
  if (!parseNumber(f[11], &utime) || !parseNumber(f[12], &stime) || !parseNumber(f[19], &start) ||
      !parseNumber(f[20], &vsize) || !parseNumber(f[21], &rss))
    return std::nullopt;
  const auto ticks = static_cast<double>(ticksPerSecond);
  return ProcessStat{static_cast<double>(utime + stime) / ticks, static_cast<double>(start) / ticks, vsize,
                     static_cast<uint64_t>(rss < 0 ? 0 : rss) * static_cast<uint64_t>(pageSize)};
}

std::optional<uint64_t> parsePrivateBytes(std::string_view text) {
  auto clean = keyedNumber<uint64_t>(text, "Private_Clean:");
  auto dirty = keyedNumber<uint64_t>(text, "Private_Dirty:");
  if (!clean && !dirty) return std::nullopt;
  return (clean.value_or(0) + dirty.value_or(0)) * 1024;
}

std::optional<double> parseBootTime(std::string_view text) {
  auto btime = keyedNumber<uint64_t>(text, "btime");
  if (!btime) return std::nullopt;
  return static_cast<double>(*btime);
}

void addProcessMetrics(Registry& registry) {
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  auto stat = [ticks, page] {
    auto text = readProc("/proc/self/stat");
    return text ? parseProcessStat(*text, ticks, page) : std::nullopt;
  };
  // The boot time does not change while the process runs.
  const std::optional<double> boot = [] {
    auto text = readProc("/proc/stat");
    return text ? parseBootTime(*text) : std::nullopt;
  }();

  registry.addRead("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", Type::counter,
                   [stat] {
                     auto s = stat();
                     return s ? one(s->cpuSeconds) : std::vector<Sample>{};
                   });
  registry.addRead("process_resident_memory_bytes", "Resident memory size in bytes.", Type::gauge, [stat] {
    auto s = stat();
    return s ? one(static_cast<double>(s->residentBytes)) : std::vector<Sample>{};
  });
  registry.addRead("process_private_memory_bytes",
                   "Memory of the process's own, not shared with other processes (clean and dirty private pages), "
                   "in bytes.",
                   Type::gauge, [] {
                     auto text = readProc("/proc/self/smaps_rollup");
                     auto bytes = text ? parsePrivateBytes(*text) : std::nullopt;
                     return bytes ? one(static_cast<double>(*bytes)) : std::vector<Sample>{};
                   });
  registry.addRead("process_virtual_memory_bytes", "Virtual memory size in bytes.", Type::gauge, [stat] {
    auto s = stat();
    return s ? one(static_cast<double>(s->virtualBytes)) : std::vector<Sample>{};
  });
  registry.addRead("process_open_fds", "Number of open file descriptors.", Type::gauge,
                   [] { return one(static_cast<double>(openDescriptors())); });
  registry.addRead("process_max_fds", "Maximum number of open file descriptors.", Type::gauge, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::vector<Sample>{};
    return one(static_cast<double>(limit.rlim_cur));
  });
  registry.addRead("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                   Type::gauge, [stat, boot] {
                     auto s = stat();
                     return s && boot ? one(*boot + s->startSeconds) : std::vector<Sample>{};
                   });
}

}  // namespace act::metrics
