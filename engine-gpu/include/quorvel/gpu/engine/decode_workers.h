// The size of the engine's decoder pool for embedding batches.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kDefaultEncoderDecodeWorkers = 6;
inline constexpr std::size_t kMaxEncoderDecodeWorkers = 12;

// QUORVEL_ENGINE_ENCODER_DECODE_WORKERS, read on every call (the engine calls
// it once, at creation).
std::size_t encoder_decode_workers();

// The rule alone. `value` is absent when the variable is unset or not valid
// UTF-8. Trimmed of Unicode white space, an optional "+" then decimal digits
// within 64 bits, capped at 12; anything else (blank, "-1", "abc", a lone "+",
// an overflow) gives 6. "0" gives an empty pool.
std::size_t parse_encoder_decode_workers(std::optional<std::string_view> value);

}  // namespace quorvel
