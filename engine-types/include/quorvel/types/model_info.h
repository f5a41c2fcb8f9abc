// ModelInfo: one entry of the model catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/types/embedding_metric.h"
#include "quorvel/types/model_type.h"

namespace quorvel {

struct ModelInfo {
  std::string id;
  std::filesystem::path manifest_path;  // not shown to Python users
  ModelType model_type = ModelType::Detector;
  bool is_default = false;  // the manifest's `default` flag
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::string> onnx_sha256;
  std::optional<std::uint64_t> onnx_size_bytes;
  std::optional<std::string> embedding_version;
  std::optional<std::uint64_t> embedding_dim;
  std::optional<bool> normalized;  // only for the "embedding" postprocessing method
  std::optional<EmbeddingMetric> metric;

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

}  // namespace quorvel
