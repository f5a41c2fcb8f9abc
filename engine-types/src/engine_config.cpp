#include "quorvel/types/engine_config.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel/types/integer_text.h"
#include "quorvel/types/readable_file.h"
#include "quorvel/types/utf8.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kDefaultThreadCap = 8;
constexpr std::uint32_t kUnknownParallelismFallback = 4;

std::optional<std::uint32_t> affinity_cpu_count() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return std::nullopt;
  const int count = CPU_COUNT(&cpus);
  if (count <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

// The file's text; an unreadable file counts as absent.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  Result<std::vector<std::uint8_t>> bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::optional<std::string> text = read_text(path);
  if (!text || text->empty()) return std::nullopt;
  return text->substr(0, text->find('\n'));
}

// CPUs allowed by a cgroup v2 "cpu.max" line ("quota period" or "max period").
std::optional<std::uint32_t> quota_cpus(const std::string& cpu_max_line) {
  std::istringstream fields(cpu_max_line);
  std::string quota_text;
  std::uint64_t period = 0;
  if (!(fields >> quota_text >> period) || quota_text == "max" || period == 0) return std::nullopt;
  std::uint64_t quota = 0;
  const auto parsed = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
  if (parsed.ec != std::errc() || parsed.ptr != quota_text.data() + quota_text.size()) return std::nullopt;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(quota / period, UINT32_MAX)));
}

// The tightest cgroup v2 quota on this process's cgroup and its ancestors.
std::optional<std::uint32_t> cgroup_quota_cpus() {
  std::istringstream membership(read_text("/proc/self/cgroup").value_or(""));
  std::string line;
  std::optional<std::string> cgroup_path;
  while (std::getline(membership, line)) {
    if (line.rfind("0::", 0) == 0) cgroup_path = line.substr(3);
  }
  if (!cgroup_path) return std::nullopt;
  const std::filesystem::path root = "/sys/fs/cgroup";
  std::optional<std::uint32_t> tightest;
  for (std::filesystem::path dir = root / std::filesystem::path(*cgroup_path).relative_path();;
       dir = dir.parent_path()) {
    if (auto cpu_max = read_first_line(dir / "cpu.max")) {
      if (auto cpus = quota_cpus(*cpu_max)) tightest = tightest ? std::min(*tightest, *cpus) : *cpus;
    }
    if (dir == root || !dir.has_relative_path() || dir.string().size() <= root.string().size()) break;
  }
  return tightest;
}

}  // namespace

std::optional<std::uint32_t> available_parallelism() {
  const std::optional<std::uint32_t> cpus = affinity_cpu_count();
  if (!cpus) return std::nullopt;
  if (auto quota = cgroup_quota_cpus()) return std::min(*cpus, *quota);
  return cpus;
}

std::optional<std::uint32_t> parse_thread_count(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::optional<std::uint64_t> value = parse_unsigned_setting(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> intra_threads_override() {
  const char* value = std::getenv("QUORVEL_ENGINE_INTRA_THREADS");
  if (value == nullptr) return std::nullopt;
  return parse_thread_count(value);
}

std::uint32_t intra_thread_count(const Device& device, std::optional<std::uint32_t> override_count,
                                 std::optional<std::uint32_t> parallelism) {
  // CUDA sessions keep host-side operators single-threaded.
  if (device.is_cuda()) return 1;
  if (override_count && *override_count > 0) return *override_count;
  if (override_count) return parallelism.value_or(kUnknownParallelismFallback);
  if (!parallelism) return kUnknownParallelismFallback;
  return std::min(*parallelism, kDefaultThreadCap);
}

EngineConfig::EngineConfig(Device device, std::filesystem::path model_dir)
    : model_dir_(std::move(model_dir)),
      device_(device),
      intra_threads_(intra_thread_count(device_, intra_threads_override(), available_parallelism())) {}

}  // namespace quorvel
