// RawPostprocessing and RawEmbedding: the [postprocessing] and [embedding]
// tables as read; judged later by the postprocessing and encoder rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/toml_schema_fwd.h"

namespace quorvel {

struct RawPostprocessing {
  std::string method;
  std::optional<float> confidence_threshold;
  std::optional<std::string> activation;
  std::optional<std::uint64_t> max_classes;
  std::optional<std::uint64_t> frames_per_window;
  std::optional<float> iou_threshold;
  std::optional<float> candidate_threshold;
  std::optional<float> sigma;
  std::optional<float> soft_score_threshold;
  std::optional<float> hard_iou_threshold;
  std::optional<std::uint64_t> max_detections;
  std::optional<float> peak_threshold;
  std::optional<bool> adaptive;
  std::optional<std::uint32_t> point_to_box_half_size;
  std::optional<std::uint64_t> topk;
  std::optional<std::uint64_t> nms_kernel_time;
  std::optional<std::uint64_t> nms_kernel_freq;
  std::optional<float> detection_threshold;
  std::optional<float> classification_threshold;
  std::optional<std::uint64_t> top_k_per_second;
  std::optional<double> size_time_scale;
  std::optional<double> size_frequency_hz_per_unit;
  std::optional<std::string> anchor;
  std::optional<bool> normalize;

  friend bool operator==(const RawPostprocessing&, const RawPostprocessing&) = default;
};

struct RawEmbedding {
  std::optional<std::string> version;
  std::optional<std::uint64_t> dim;
  std::optional<std::string> metric;

  friend bool operator==(const RawEmbedding&, const RawEmbedding&) = default;
};

namespace toml_schema {
// "struct RawPostprocessing"; the array form must reach positions 0 to 22.
const RecordSchema<RawPostprocessing>& raw_postprocessing_schema();
// "struct RawEmbedding"; every key optional.
const RecordSchema<RawEmbedding>& raw_embedding_schema();
}  // namespace toml_schema

}  // namespace quorvel
