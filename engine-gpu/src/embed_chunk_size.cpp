/*
 * Reads the inference chunk size from the environment. A value that is unset, not UTF-8,
 * malformed, zero or too large gives kDefaultInferenceChunk, so a bad setting never surfaces as an
 * error.
 */
#include "quorvel/gpu/embed_chunk_size.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "quorvel/types/text.h"

namespace quorvel::embed {

std::size_t inference_chunk_size() {
  const char* value = std::getenv("QUORVEL_ENGINE_INFERENCE_CHUNK");
  if (value == nullptr || !is_valid_utf8(value)) return parse_inference_chunk_size(std::nullopt);
  return parse_inference_chunk_size(std::string_view(value));
}

std::size_t parse_inference_chunk_size(std::optional<std::string_view> value) {
  if (!value) return kDefaultInferenceChunk;
  std::string_view digits = trim_white_space(*value);
  // One plus sign is dropped: "+8" gives 8, while "++8" still holds a sign and gives the default.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would accept a leading "-"; only digits may remain.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultInferenceChunk;
  }
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // Twenty nines exceed 64 bits, so from_chars reports an error and the default applies instead of
  // a clamped value.
  if (error != std::errc() || end != digits.data() + digits.size() || size == 0) return kDefaultInferenceChunk;
  return static_cast<std::size_t>(size);
}

}  // namespace quorvel::embed
