/*
 * Checks how the number of usable cores is derived, from the parsing of one quota line up to the
 * answer for the running process. The quota side turns cpu.max text into a CPU count and takes the
 * smallest along a cgroup's path; the affinity side counts the CPUs in a mask whose size must
 * first be found. The two meet in cores_allowed, which keeps the lower. All but the last test feed
 * in text, scratch folders or a fake kernel, so their results do not depend on the machine; the
 * last one reads and briefly changes the real affinity mask.
 */
#include "quorvel/cores/usable_cores.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace quorvel::cores {
namespace {

// The quotient is floored, then held between 1 and UINT32_MAX: 150000 / 100000 = 1.5 gives 1, and
// 999999999999999999 / 1 saturates instead of wrapping. A line that is not two plain whole numbers
// with a period above zero gives no quota, not an error.
TEST(UsableCores, ACpuMaxLineAllowsItsQuotaOverItsPeriodRoundedDown) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> cpus;
  };
  // clang-format off
  const Case cases[] = {
      {"200000 100000", 2},
      {"150000 100000", 1},
      {"50000 100000", 1},         // less than one CPU still runs on one
      {"6400000 100000", 64},
      {"max 100000", std::nullopt},
      {"200000 0", std::nullopt},
      {"200000", std::nullopt},
      {"", std::nullopt},
      {"-200000 100000", std::nullopt},
      {"2e5 100000", std::nullopt},
      {"200000 100000x", std::nullopt},
      {"999999999999999999 1", UINT32_MAX},
  };
  // clang-format on
  for (const Case& test : cases) EXPECT_EQ(quota_cpus(test.line), test.cpus) << '"' << test.line << '"';
}

TEST(UsableCores, TheTightestQuotaOfTheCgroupAndItsAncestorsCounts) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> cpu_max;  // cgroup folder, file text
    std::string membership;
    std::optional<std::uint32_t> cpus;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no quota anywhere", {{"", "max 100000\n"}, {"a", "max 100000\n"}}, "0::/a\n", std::nullopt},
      {"the cgroup's own", {{"a/b", "300000 100000\n"}}, "0::/a/b\n", 3},
      {"a parent's, tighter", {{"a", "200000 100000\n"}, {"a/b", "800000 100000\n"}}, "0::/a/b\n", 2},
      {"the child's, tighter", {{"a", "800000 100000\n"}, {"a/b", "400000 100000\n"}}, "0::/a/b\n", 4},
      {"the root's (a container's namespace)", {{"", "200000 100000\n"}}, "0::/\n", 2},
      {"a sibling's is not ours", {{"a/c", "100000 100000\n"}, {"a/b", "max 100000\n"}}, "0::/a/b\n", std::nullopt},
      {"cgroup v1 lines are not the tree", {{"a", "200000 100000\n"}}, "4:cpu,cpuacct:/a\n", std::nullopt},
      {"the v2 line among v1 lines", {{"a", "200000 100000\n"}}, "4:cpu:/x\n0::/a\n1:name=systemd:/y\n", 2},
      {"no membership", {{"", "200000 100000\n"}}, "", std::nullopt},
      {"outside the namespace's tree", {{"", "500000 100000\n"}}, "0::/../../elsewhere\n", std::nullopt},
      {"a trailing slash", {{"a", "500000 100000\n"}}, "0::/a/\n", 5},
      {"an unreadable quota is none", {{"a", "garbage"}, {"a/b", "700000 100000"}}, "0::/a/b", 7},
  };
  // clang-format on
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh folder for each row, so a cpu.max written for one row cannot act as an ancestor's
    // quota in the next.
    const testing::ScratchDir root;
    for (const auto& [folder, text] : test.cpu_max) root.write(std::filesystem::path(folder) / "cpu.max", text);
    EXPECT_EQ(cgroup_quota_cpus(test.membership, root.path()), test.cpus);
  }
}

// An unknown quota leaves the affinity as it is, but an unknown affinity makes the result unknown
// even when a quota is known.
TEST(UsableCores, TheQuotaLowersTheAffinityNeverRaisesIt) {
  struct Case {
    std::optional<std::uint32_t> affinity;
    std::optional<std::uint32_t> quota;
    std::optional<std::uint32_t> cores;
  };
  // clang-format off
  const Case cases[] = {
      {64, 2, 2},                      // a 2-CPU container on a 64-core host
      {2, 64, 2},                      // pinned to two cores under a loose quota
      {8, std::nullopt, 8},
      {std::nullopt, 2, std::nullopt},  // the affinity unknown: unknown
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // clang-format on
  for (const Case& test : cases) {
    EXPECT_EQ(cores_allowed(test.affinity, test.quota), test.cores)
        << test.affinity.value_or(0) << " in the affinity, " << test.quota.value_or(0) << " by the quota";
  }
}

// A kernel whose mask spans `kernel_cpus` CPUs, `allowed` of them set: like
// sched_getaffinity, it refuses a smaller set with EINVAL.
AffinityRead kernel_with(std::size_t kernel_cpus, std::size_t allowed, std::vector<std::size_t>& sizes_asked) {
  // The two counts are copied into the closure but sizes_asked is held by reference, so the
  // caller's vector must outlive the returned reader.
  return [=, &sizes_asked](std::size_t bytes, cpu_set_t* mask) {
    sizes_asked.push_back(bytes);
    if (bytes < CPU_ALLOC_SIZE(kernel_cpus)) return EINVAL;
    // Bits are only set, never cleared, so the count comes out right only if the mask arrives
    // zeroed.
    for (std::size_t cpu = 0; cpu < allowed; ++cpu) CPU_SET_S(cpu, bytes, mask);
    return 0;
  };
}

TEST(UsableCores, TheAffinitySetGrowsToTheMachinesMask) {
  struct Case {
    std::size_t kernel_cpus;
    std::size_t allowed;
    std::optional<std::uint32_t> cpus;
    std::size_t reads;
  };
  // If the set doubles from 1024 CPUs, a mask of 4096 takes three reads: 1024 and 2048 are refused
  // with EINVAL, 4096 fits. An empty mask is read successfully yet gives no count.
  const Case cases[] = {
      {64, 8, 8, 1},  // fits the default set of 1024 CPUs
      {1024, 1024, 1024, 1},
      {1025, 1025, 1025, 2},  // one CPU past the default set
      {4096, 3000, 3000, 3},  // a machine of 4096 CPUs, 3000 of them allowed
      {64, 0, std::nullopt, 1},
  };
  for (const Case& test : cases) {
    std::vector<std::size_t> sizes_asked;
    EXPECT_EQ(affinity_cpus(kernel_with(test.kernel_cpus, test.allowed, sizes_asked)), test.cpus)
        << test.kernel_cpus << " CPUs, " << test.allowed << " allowed";
    EXPECT_EQ(sizes_asked.size(), test.reads) << test.kernel_cpus << " CPUs";
  }
  std::vector<std::size_t> sizes_asked;
  // Only EINVAL means the set was too small; another error must end the search after one read,
  // since a larger set would not help.
  const AffinityRead failing = [&sizes_asked](std::size_t bytes, cpu_set_t*) {
    sizes_asked.push_back(bytes);
    return EFAULT;
  };
  EXPECT_EQ(affinity_cpus(failing), std::nullopt);
  EXPECT_EQ(sizes_asked.size(), 1u);
}

TEST(UsableCores, TheProcessAnswerStaysWithinItsAffinityMaskAndIsReadOnce) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const std::optional<std::uint32_t> cpus = available_parallelism();
  ASSERT_TRUE(cpus.has_value());
  EXPECT_GE(*cpus, 1u);
  // An upper bound rather than equality, because a cgroup quota may lower the answer below the
  // mask's count.
  EXPECT_LE(*cpus, static_cast<std::uint32_t>(CPU_COUNT(&mask)));
  EXPECT_EQ(usable_cores(), *cpus);
  // A narrower mask later does not change the answer pools were sized from.
  if (CPU_COUNT(&mask) > 1) {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the lowest CPU already in the mask, as the kernel refuses a set holding no CPU the
    // thread may use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // EXPECT rather than ASSERT, so a mismatch still reaches the call below that restores the mask
    // for whatever runs later on this thread.
    EXPECT_EQ(available_parallelism(), cpus);
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
  }
}

}  // namespace
}  // namespace quorvel::cores
