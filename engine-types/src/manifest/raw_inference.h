// RawInference: the [inference] table as read, with [inference.trt] already a
// TrtConfig; strategy and precision are judged later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/toml_schema_fwd.h"
#include "quorvel/types/manifest/trt_config.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

struct RawInference {
  std::string strategy;
  std::optional<std::string> precision;
  std::optional<UnsignedPair> tile_size;
  std::optional<std::uint32_t> tile_overlap;
  std::optional<float> segment_duration_s;
  std::optional<float> segment_stride_s;
  std::optional<std::uint64_t> batch_size;
  std::optional<TrtConfig> trt;

  friend bool operator==(const RawInference&, const RawInference&) = default;
};

namespace toml_schema {
// "struct RawInference"; the array form must reach positions 0 and 2 to 5.
const RecordSchema<RawInference>& raw_inference_schema();
}  // namespace toml_schema

}  // namespace quorvel
