/*
 * Works out how many intra-op threads an engine uses, from its device, an environment setting and
 * the available cores, and fixes the number when the config is constructed.
 */
#include "quorvel/types/engine_config.h"

#include <algorithm>
#include <cstdlib>

#include "quorvel/cores/usable_cores.h"
#include "quorvel/types/integer_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kDefaultThreadCap = 8;
constexpr std::uint32_t kUnknownParallelismFallback = 4;

}  // namespace

std::optional<std::uint32_t> parse_thread_count(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::optional<std::uint64_t> value = parse_unsigned_setting(text);
  // 4294967295 is the largest count that fits; one more is refused instead of being truncated to
  // 0.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> intra_threads_override() {
  const char* value = std::getenv("QUORVEL_ENGINE_INTRA_THREADS");
  // An unset variable and an unparsable one both give nullopt, so a bad setting acts like none.
  if (value == nullptr) return std::nullopt;
  return parse_thread_count(value);
}

std::uint32_t intra_thread_count(const Device& device, std::optional<std::uint32_t> override_count,
                                 std::optional<std::uint32_t> parallelism) {
  // CUDA sessions keep host-side operators single-threaded.
  if (device.is_cuda()) return 1;
  if (override_count && *override_count > 0) return *override_count;
  // An override of 0 asks for all the parallelism: 16 cores give 16 here, but 8 through the capped
  // default below.
  if (override_count) return parallelism.value_or(kUnknownParallelismFallback);
  if (!parallelism) return kUnknownParallelismFallback;
  return std::min(*parallelism, kDefaultThreadCap);
}

EngineConfig::EngineConfig(Device device, std::filesystem::path model_dir)
    : model_dir_(std::move(model_dir)),
      device_(device),
      intra_threads_(intra_thread_count(device_, intra_threads_override(), cores::available_parallelism())) {}

}  // namespace quorvel
