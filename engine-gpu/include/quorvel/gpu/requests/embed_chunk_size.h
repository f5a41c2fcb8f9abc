// How many images one inference of an embedding batch takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::embed {

inline constexpr std::size_t kDefaultInferenceChunk = 4;

// QUORVEL_ENGINE_INFERENCE_CHUNK, read on every call.
std::size_t inference_chunk_size();

// The rule alone. `value` is absent when the variable is unset or not valid
// UTF-8. Trimmed of Unicode white space, an optional "+" then decimal digits
// within 64 bits; anything else (blank, "-2", "eight", an overflow) and 0 give 4.
std::size_t parse_inference_chunk_size(std::optional<std::string_view> value);

}  // namespace quorvel::embed
