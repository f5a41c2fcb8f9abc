// How many cores this process may use: the CPUs of its affinity mask, lowered
// by a cgroup v2 CPU quota where one is imposed. Every pool, helper count and
// parallel loop of the process sizes itself from this one answer.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::cores {

// The CPUs this process may run on, as read at the first call: later changes
// of the affinity or the quota are not followed, so that every pool and loop
// of the process keeps agreeing. Absent when the affinity mask cannot be read.
// Safe from any thread.
std::optional<std::uint32_t> available_parallelism();

// available_parallelism(), or 1 when it is unknown.
std::uint32_t usable_cores();

// The rule on given sources; available_parallelism reads them from the system.

// Reads the affinity mask into `mask`, a CPU set of `bytes` bytes, as
// sched_getaffinity does: 0, or the errno value of the failure (EINVAL when
// the set is smaller than the kernel's).
using AffinityRead = std::function<int(std::size_t bytes, cpu_set_t* mask)>;

// The CPUs in the affinity mask `read` gives, in a set sized to the machine:
// grown from 1024 CPUs until the kernel's mask fits. Absent when the mask
// cannot be read or is empty.
std::optional<std::uint32_t> affinity_cpus(const AffinityRead& read);

// The CPUs a cgroup v2 "cpu.max" line allows: "quota period" gives the quota
// divided by the period, rounded down, at least 1. Absent for "max period"
// (no quota) and for a line that does not parse.
std::optional<std::uint32_t> quota_cpus(std::string_view cpu_max_line);

// The tightest quota among the cpu.max files of this process's cgroup and of
// every cgroup above it. `membership` is the text of /proc/self/cgroup (its
// "0::" line names the cgroup v2 path), `root` where that tree is mounted.
// Absent when none imposes a quota, when there is no "0::" line, and when the
// path leads outside `root`.
std::optional<std::uint32_t> cgroup_quota_cpus(std::string_view membership, const std::filesystem::path& root);

// `affinity_cpus` lowered by `quota`; absent when the affinity is.
std::optional<std::uint32_t> cores_allowed(std::optional<std::uint32_t> affinity_cpus,
                                           std::optional<std::uint32_t> quota);

}  // namespace quorvel::cores
