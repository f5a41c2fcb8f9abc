// Vision result records: boxes, detections, classifications, embeddings.
// Plain value types; the runners fill them and the Python layer copies them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/types/embedding_metric.h"

namespace quorvel {

// Width first, then height, in pixels of the decoded source image.
using ImageSize = std::pair<std::uint32_t, std::uint32_t>;

// An axis-aligned box; normalised to the image unless its holder says otherwise.
struct BBox {
  float x_min = 0;
  float y_min = 0;
  float x_max = 0;
  float y_max = 0;

  friend bool operator==(const BBox&, const BBox&) = default;
};

struct Detection {
  std::string label;
  std::uint32_t label_id = 0;
  float confidence = 0;
  BBox bbox;
  // The box in source-image pixels, when the decoder maps boxes back to them.
  std::optional<BBox> pixel_bbox;

  friend bool operator==(const Detection&, const Detection&) = default;
};

struct DetectResult {
  std::vector<Detection> detections;
  ImageSize image_size;
  float processing_time_ms = 0;

  friend bool operator==(const DetectResult&, const DetectResult&) = default;
};

struct Classification {
  std::string label;
  std::uint32_t label_id = 0;
  float confidence = 0;

  friend bool operator==(const Classification&, const Classification&) = default;
};

struct ClassifyResult {
  std::vector<Classification> classifications;  // best first
  ImageSize image_size;
  float processing_time_ms = 0;

  friend bool operator==(const ClassifyResult&, const ClassifyResult&) = default;
};

struct EmbedResult {
  std::vector<float> vector;
  std::uint64_t dim = 0;  // always vector.size()
  bool normalized = false;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  std::string model_id;
  std::string embedding_version;
  std::string model_hash;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  float processing_time_ms = 0;

  friend bool operator==(const EmbedResult&, const EmbedResult&) = default;
};

}  // namespace quorvel
