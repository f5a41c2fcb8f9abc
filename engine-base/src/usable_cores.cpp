/*
 * Works out a CPU count from two limits and keeps it for the life of the process. The affinity
 * mask gives the base count, and the cgroup files give a quota that can only lower it. Both limits
 * travel as optionals, where absent means "no answer", but the two are not treated alike: a
 * missing quota leaves the affinity count as it is, while a missing affinity count makes the whole
 * result absent. The parsing and combining functions take their input as arguments, so they run
 * without touching the system.
 */
#include "quorvel/cores/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace quorvel::cores {
namespace {

// Memory from CPU_ALLOC must go back through CPU_FREE, so the default deleter would not do.
struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The largest mask tried: far beyond any machine, so that a kernel that keeps
// refusing for another reason ends the search.
constexpr std::size_t kLargestCpuCount = std::size_t{1} << 22;

// The file's text; an unreadable file reads as empty.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Accepts only digits from end to end: empty text, a sign, a trailing character or a value past 64
// bits gives absent, and so does the word "max".
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> tighter(std::optional<std::uint32_t> held, std::optional<std::uint32_t> found) {
  if (!held) return found;
  if (!found) return held;
  return std::min(*held, *found);
}

// A missing cpu.max reads as empty text, which has no space to split at and so counts as no quota.
std::optional<std::uint32_t> quota_in(const std::filesystem::path& cgroup_dir) {
  const std::string text = read_text(cgroup_dir / "cpu.max");
  return quota_cpus(std::string_view(text).substr(0, text.find('\n')));
}

// The cgroup path of the "0::" line, relative to the tree's root.
std::optional<std::filesystem::path> cgroup_path(std::string_view membership) {
  std::optional<std::filesystem::path> path;
  while (!membership.empty()) {
    const std::size_t end = std::min(membership.find('\n'), membership.size());
    const std::string_view line = membership.substr(0, end);
    // The leading slash goes before normalizing, because normalizing "/../x" would drop the ".."
    // that the caller must see; "../x" keeps it.
    if (line.starts_with("0::")) path = std::filesystem::path(line.substr(3)).relative_path().lexically_normal();
    // The last line may lack a newline, so the step past it is capped at what remains.
    membership.remove_prefix(std::min(end + 1, membership.size()));
  }
  return path;
}

std::optional<std::uint32_t> read_available_parallelism() {
  const AffinityRead read = [](std::size_t bytes, cpu_set_t* mask) {
    return sched_getaffinity(0, bytes, mask) == 0 ? 0 : errno;
  };
  return cores_allowed(affinity_cpus(read), cgroup_quota_cpus(read_text("/proc/self/cgroup"), "/sys/fs/cgroup"));
}

}  // namespace

std::optional<std::uint32_t> affinity_cpus(const AffinityRead& read) {
  // The kernel refuses a mask smaller than its own with EINVAL; start at the
  // glibc default of 1024 CPUs and double until the mask fits.
  for (std::size_t cpu_count = CPU_SETSIZE; cpu_count <= kLargestCpuCount; cpu_count *= 2) {
    const std::unique_ptr<cpu_set_t, CpuSetFree> mask(CPU_ALLOC(cpu_count));
    if (!mask) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpu_count);
    CPU_ZERO_S(bytes, mask.get());
    const int failure = read(bytes, mask.get());
    if (failure == EINVAL) continue;
    if (failure != 0) return std::nullopt;
    const int count = CPU_COUNT_S(bytes, mask.get());
    if (count <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(count);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> quota_cpus(std::string_view cpu_max_line) {
  const std::size_t space = cpu_max_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> period = parse_decimal(cpu_max_line.substr(space + 1));
  const std::optional<std::uint64_t> quota = parse_decimal(cpu_max_line.substr(0, space));
  if (!quota || !period || *period == 0) return std::nullopt;
  // "250000 100000" gives 2, and "50000 100000" divides to 0 and is raised to 1.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*quota / *period, 1, UINT32_MAX));
}

std::optional<std::uint32_t> cgroup_quota_cpus(std::string_view membership, const std::filesystem::path& root) {
  const std::optional<std::filesystem::path> path = cgroup_path(membership);
  if (!path) return std::nullopt;
  std::filesystem::path dir = root;
  // The root's own quota counts too, and is the only one read for the path "/".
  std::optional<std::uint32_t> tightest = quota_in(dir);
  for (const std::filesystem::path& part : *path) {
    if (part.empty() || part == ".") continue;
    // A cgroup outside this namespace's tree: its files are not there to read.
    if (part == "..") return std::nullopt;
    dir /= part;
    tightest = tighter(tightest, quota_in(dir));
  }
  return tightest;
}

std::optional<std::uint32_t> cores_allowed(std::optional<std::uint32_t> affinity_cpus,
                                           std::optional<std::uint32_t> quota) {
  if (!affinity_cpus) return std::nullopt;
  return tighter(affinity_cpus, quota);
}

std::optional<std::uint32_t> available_parallelism() {
  // Initialized once even when threads race here; an absent result is kept as well and not
  // retried.
  static const std::optional<std::uint32_t> cpus = read_available_parallelism();
  return cpus;
}

std::uint32_t usable_cores() { return available_parallelism().value_or(1); }

}  // namespace quorvel::cores
