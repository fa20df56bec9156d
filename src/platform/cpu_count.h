// The number of CPUs the process may use: the CPUs of its affinity mask,
// fewer when a cgroup v2 CPU quota (cpu.max) of its own cgroup or of one above
// it allows less. Thread pools are sized from it, never from the machine's
// count: a service confined to a few cores by taskset, systemd's CPUAffinity=
// or CPUQuota= would otherwise run a thread per core of the machine on them.
// Stateless; safe from any thread.
#pragma once

#include <sched.h>

#include <optional>
#include <string>
#include <string_view>

namespace act {

// The CPUs a cpu.max text ("QUOTA PERIOD", e.g. "200000 100000") allows,
// rounded up and at least 1; nothing when it sets no quota ("max 100000") or
// does not read as one.
std::optional<unsigned> cpusOfQuota(std::string_view cpuMax);

// The process's cgroup v2 path ("/system.slice/x.service") from the text of
// /proc/self/cgroup (its "0::" line); nothing without one.
std::optional<std::string> cgroupPath(std::string_view procSelfCgroup);

// The CPUs of mask, fewer when the quota of cpuMax allows fewer; at least 1.
unsigned usableCpus(const cpu_set_t& mask, std::string_view cpuMax);

// The CPUs this process may use now, from its affinity mask and the smallest
// quota of its cgroup and those above it; at least 1.
unsigned usableCpus();

}  // namespace act
