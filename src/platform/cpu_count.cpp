/*
 * Works out how many CPUs the process may use, starting from its affinity mask and lowering the
 * count by cgroup quotas. The no-argument usableCpus() reads the mask and /proc/self/cgroup, then
 * walks from the process's own cgroup up to the root, keeping the smallest result. The parsing
 * functions work on text alone and do no I/O.
 */
#include "platform/cpu_count.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/file_util.h"
#include "platform/number_text.h"

namespace act {
namespace {

constexpr std::string_view kCgroupRoot = "/sys/fs/cgroup";

}  // namespace

std::optional<unsigned> cpusOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const size_t blank = cpuMax.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  uint64_t quota = 0, period = 0;
  if (!parseWhole(cpuMax.substr(0, blank), &quota) || !parseWhole(cpuMax.substr(blank + 1), &period) || period == 0)
    return std::nullopt;
  // Rounds up, so 150000 over 100000 gives (150000 + 99999) / 100000 = 2, and 50000 over 100000
  // gives 1.
  return static_cast<unsigned>(std::max<uint64_t>(1, (quota + period - 1) / period));
}

std::optional<std::string> cgroupPath(std::string_view procSelfCgroup) {
  while (!procSelfCgroup.empty()) {
    const size_t end = procSelfCgroup.find('\n');
    std::string_view line = procSelfCgroup.substr(0, end);
    // Dropping three characters keeps the slash: "0::/system.slice/x.service" gives
    // "/system.slice/x.service".
    if (line.starts_with("0::/")) return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    procSelfCgroup.remove_prefix(end + 1);
  }
  return std::nullopt;
}

unsigned usableCpus(const cpu_set_t& mask, std::string_view cpuMax) {
  const unsigned inMask = std::max(1, CPU_COUNT(&mask));
  const std::optional<unsigned> quota = cpusOfQuota(cpuMax);
  return quota ? std::min(inMask, *quota) : inMask;
}

unsigned usableCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    // More CPUs than the set holds: the machine's count is all there is.
    const unsigned all = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    for (unsigned i = 0; i < all && i < CPU_SETSIZE; ++i) CPU_SET(i, &mask);
  }
  unsigned cpus = usableCpus(mask, "");
  std::string text;
  if (!readWholeFile("/proc/self/cgroup", &text).ok()) return cpus;
  std::optional<std::string> path = cgroupPath(text);
  // A quota of a cgroup above binds the process as much as its own.
  while (path) {
    std::string cpuMax;
    if (readWholeFile(std::string(kCgroupRoot) + *path + "/cpu.max", &cpuMax).ok())
      cpus = std::min(cpus, usableCpus(mask, cpuMax));
    if (*path == "/") break;
    // Steps to the parent: "/system.slice/x.service", "/system.slice", then "/", which is read
    // before the loop ends. A level whose cpu.max cannot be read is skipped.
    const size_t slash = path->rfind('/');
    *path = slash == 0 ? "/" : path->substr(0, slash);
  }
  return cpus;
}

}  // namespace act
