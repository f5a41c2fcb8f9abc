#include "quorvel/gpu/engine/decode_workers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "quorvel/types/text.h"

namespace quorvel {

std::size_t encoder_decode_workers() {
  const char* value = std::getenv("QUORVEL_ENGINE_ENCODER_DECODE_WORKERS");
  if (value == nullptr || !is_valid_utf8(value)) return parse_encoder_decode_workers(std::nullopt);
  return parse_encoder_decode_workers(std::string_view(value));
}

std::size_t parse_encoder_decode_workers(std::optional<std::string_view> value) {
  if (!value) return kDefaultEncoderDecodeWorkers;
  std::string_view digits = trim_white_space(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would accept a leading "-"; only digits may remain.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultEncoderDecodeWorkers;
  }
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size()) return kDefaultEncoderDecodeWorkers;
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxEncoderDecodeWorkers));
}

}  // namespace quorvel
