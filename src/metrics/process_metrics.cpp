/*
 * Supplies the process's own figures to the metrics registry. addProcessMetrics fetches what stays
 * fixed once (tick rate, page size, boot time) and registers callbacks that carry copies of it.
 * The callbacks for CPU time, memory and start time read their /proc text afresh and hand it to a
 * parser. A failed read or parse travels up as nullopt, and the callback turns it into an empty
 * list of samples, so no false zero is reported.
 */
#include "metrics/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "platform/number_text.h"

namespace act::metrics {
namespace {

// Splits at runs of blanks, so doubled spaces yield no empty fields. The pieces point into s,
// whose text must outlive them.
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
    // A last line without a newline is still read: npos is cut to the text's size, and `at` then
    // moves past the end and stops the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto parts = fields(line);
    T value{};
    // The key must equal the whole first word, not just begin it. A matching line whose value does
    // not parse is passed over and the search goes on.
    if (parts.size() >= 2 && parts[0] == key && parseWhole(parts[1], &value)) return value;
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
      // Skips "." and ".."; the other entries are named by descriptor number.
      if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    if (n > 0) --n;  // the listing's own
  }
  return n;
}

std::vector<Sample> one(double v) { return {Sample{{}, v}}; }

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view text, long ticksPerSecond) {
  // The command name in parentheses may hold blanks and parentheses: the
  // fields start after the last ")".
  const size_t close = text.rfind(')');
  // The tick rate is a divisor below, and sysconf reports failure as -1, so zero and negative
  // rates are turned away here.
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  const auto f = fields(text.substr(close + 1));
  // f[0] is field 3 (state): utime 14, stime 15, starttime 22.
  if (f.size() < 20) return std::nullopt;
  uint64_t utime = 0, stime = 0, start = 0;
  // f[n] is field n + 3 of the file, so the highest index used, 19, needs the 20 fields checked
  // above.
  if (!parseWhole(f[11], &utime) || !parseWhole(f[12], &stime) || !parseWhole(f[19], &start))
    return std::nullopt;
  // Dividing as double keeps the fractions: 250 ticks at 100 per second are 2.5 seconds.
  const auto ticks = static_cast<double>(ticksPerSecond);
  return ProcessStat{static_cast<double>(utime + stime) / ticks, static_cast<double>(start) / ticks};
}

std::optional<ProcessMemory> parseProcessMemory(std::string_view text, long pageSize) {
  // size resident shared text lib data dt, in pages; shared is the resident
  // file-backed and shared memory.
  const auto f = fields(text);
  uint64_t size = 0, resident = 0, shared = 0;
  if (f.size() < 3 || !parseWhole(f[0], &size) || !parseWhole(f[1], &resident) || !parseWhole(f[2], &shared))
    return std::nullopt;
  const auto page = static_cast<uint64_t>(pageSize);
  // The comparison keeps the unsigned subtraction from wrapping round when shared exceeds
  // resident. With 500 resident and 300 shared pages of 4096 bytes, 200 pages or 819200 bytes are
  // private.
  return ProcessMemory{size * page, resident * page, (resident > shared ? resident - shared : 0) * page};
}

std::optional<double> parseBootTime(std::string_view text) {
  auto btime = keyedNumber<uint64_t>(text, "btime");
  if (!btime) return std::nullopt;
  return static_cast<double>(*btime);
}

void addProcessMetrics(Registry& registry) {
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  // Captures by value, as do the callbacks below, because they run after this function has
  // returned and its locals are gone.
  auto stat = [ticks] {
    auto text = readProc("/proc/self/stat");
    return text ? parseProcessStat(*text, ticks) : std::nullopt;
  };
  // One family of memory figures, read from statm.
  auto memory = [page](uint64_t ProcessMemory::*field) {
    // Makes one callback per field, chosen by the member pointer. Each reads statm for itself, so
    // the memory figures of one scrape can differ by a moment.
    return [page, field] {
      auto text = readProc("/proc/self/statm");
      auto m = text ? parseProcessMemory(*text, page) : std::nullopt;
      return m ? one(static_cast<double>((*m).*field)) : std::vector<Sample>{};
    };
  };
  // The boot time does not change while the process runs.
  const std::optional<double> boot = [] {
    // Runs once, during registration. If it fails, the start time has no sample for the rest of
    // the process's life.
    auto text = readProc("/proc/stat");
    return text ? parseBootTime(*text) : std::nullopt;
  }();

  registry.addRead("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", Type::counter,
                   [stat] {
                     auto s = stat();
                     return s ? one(s->cpuSeconds) : std::vector<Sample>{};
                   });
  registry.addRead("process_resident_memory_bytes", "Resident memory size in bytes.", Type::gauge,
                   memory(&ProcessMemory::residentBytes));
  registry.addRead("process_private_memory_bytes",
                   "Resident memory of the process's own (heap, stacks), not file-backed or shared, in bytes.",
                   Type::gauge, memory(&ProcessMemory::privateBytes));
  registry.addRead("process_virtual_memory_bytes", "Virtual memory size in bytes.", Type::gauge,
                   memory(&ProcessMemory::virtualBytes));
  registry.addRead("process_open_fds", "Number of open file descriptors.", Type::gauge,
                   [] { return one(static_cast<double>(openDescriptors())); });
  registry.addRead("process_max_fds", "Maximum number of open file descriptors.", Type::gauge, [] {
    rlimit limit{};
    // An unlimited setting is a marker and not a count, so it gives no sample.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::vector<Sample>{};
    return one(static_cast<double>(limit.rlim_cur));
  });
  registry.addRead("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                   Type::gauge, [stat, boot] {
                     auto s = stat();
                     // The kernel counts the start from boot, so the boot time is added to reach
                     // the epoch: boot at 1000 and a start 12.5 seconds later give 1012.5.
                     return s && boot ? one(*boot + s->startSeconds) : std::vector<Sample>{};
                   });
}

}  // namespace act::metrics
