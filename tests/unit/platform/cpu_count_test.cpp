#include "platform/cpu_count.h"

#include <gtest/gtest.h>

namespace act {
namespace {

cpu_set_t maskOf(std::initializer_list<int> cpus) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : cpus) CPU_SET(cpu, &mask);
  return mask;
}

TEST(CpuCount, MaskNarrowedByQuota) {
  struct Case {
    cpu_set_t mask;
    std::string_view cpuMax;
    unsigned cpus;
  };
  const cpu_set_t eight = maskOf({0, 1, 2, 3, 4, 5, 6, 7});
  const Case cases[] = {
      {eight, "", 8},                     // no cgroup file: the mask
      {eight, "max 100000\n", 8},         // no quota
      {eight, "200000 100000\n", 2},      // two CPUs' worth
      {eight, "150000 100000", 2},        // a part of a CPU counts as one
      {eight, "20000 100000\n", 1},       // less than one CPU
      {eight, "1600000 100000\n", 8},     // more than the mask: the mask
      {maskOf({2, 5}), "", 2},            // a mask of 2 CPUs
      {maskOf({2, 5}), "max 100000", 2},
      {eight, "garbage", 8},
      {eight, "100000 0", 8},
      {eight, "-100000 100000", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(usableCpus(c.mask, c.cpuMax), c.cpus) << c.cpuMax;
}

TEST(CpuCount, CgroupPathIsTheV2Line) {
  EXPECT_EQ(cgroupPath("0::/system.slice/activation-service.service\n"), "/system.slice/activation-service.service");
  EXPECT_EQ(cgroupPath("12:cpu,cpuacct:/x\n0::/user.slice\n"), "/user.slice");
  EXPECT_EQ(cgroupPath("0::/\n"), "/");
  EXPECT_EQ(cgroupPath("12:cpu,cpuacct:/x\n"), std::nullopt);  // cgroup v1 only
  EXPECT_EQ(cgroupPath(""), std::nullopt);
}

TEST(CpuCount, ThisProcessMayUseAtLeastOne) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const unsigned cpus = usableCpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, static_cast<unsigned>(CPU_COUNT(&mask)));
}

}  // namespace
}  // namespace act
