/*
 * Reads the number of images per inference chunk from the environment and falls back to the
 * default when the setting is missing or unusable.
 */
#include "quorvel/gpu/requests/embed_chunk_size.h"

#include <cstdint>
#include <cstdlib>

#include "quorvel/types/integer_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel::embed {

std::size_t inference_chunk_size() {
  const char* value = std::getenv("QUORVEL_ENGINE_INFERENCE_CHUNK");
  if (value == nullptr || !is_valid_utf8(value)) return parse_inference_chunk_size(std::nullopt);
  return parse_inference_chunk_size(std::string_view(value));
}

std::size_t parse_inference_chunk_size(std::optional<std::string_view> value) {
  if (!value) return kDefaultInferenceChunk;
  const std::optional<std::uint64_t> size = parse_unsigned_setting(*value);
  // Zero is treated like text that does not parse, so a chunk size of 0 set there never reaches
  // the batch.
  if (!size || *size == 0) return kDefaultInferenceChunk;
  return static_cast<std::size_t>(*size);
}

}  // namespace quorvel::embed
