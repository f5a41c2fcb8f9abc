/*
 * Reads the number of encoder decode workers from the environment, with a default for a value that
 * is unset, not UTF-8 or unparsable.
 */
#include "quorvel/gpu/engine/decode_workers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quorvel/types/integer_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel {

std::size_t encoder_decode_workers() {
  const char* value = std::getenv("QUORVEL_ENGINE_ENCODER_DECODE_WORKERS");
  if (value == nullptr || !is_valid_utf8(value)) return parse_encoder_decode_workers(std::nullopt);
  return parse_encoder_decode_workers(std::string_view(value));
}

std::size_t parse_encoder_decode_workers(std::optional<std::string_view> value) {
  if (!value) return kDefaultEncoderDecodeWorkers;
  const std::optional<std::uint64_t> count = parse_unsigned_setting(*value);
  if (!count) return kDefaultEncoderDecodeWorkers;
  // The cap is applied in 64 bits, before the narrowing, so a huge count becomes
  // kMaxEncoderDecodeWorkers and not a truncated number.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxEncoderDecodeWorkers));
}

}  // namespace quorvel
