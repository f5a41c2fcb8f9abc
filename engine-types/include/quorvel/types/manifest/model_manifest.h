// ModelManifest: the validated, immutable form of one model's manifest.toml.
// Only load_manifest builds one; copies share nothing with their source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/embedding_metric.h"
#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/crop_config.h"
#include "quorvel/types/manifest/drift_reference.h"
#include "quorvel/types/manifest/image_settings.h"
#include "quorvel/types/manifest/inference_strategy.h"
#include "quorvel/types/manifest/labels.h"
#include "quorvel/types/manifest/postprocess_method.h"
#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/manifest/provenance.h"
#include "quorvel/types/manifest/trt_config.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

struct ModelManifest {
  std::string id;
  std::string format;      // "onnx" or "tflite"
  std::string model_file;  // relative to the model directory
  PreprocessMethod preprocess_method;
  // The image fields are set for every image method, absent for audio ones.
  std::optional<UnsignedPair> input_size;  // [width, height]; [min_side, max_side] for resize_min_max
  std::optional<Layout> layout;
  std::optional<Normalization> normalization;
  std::optional<float> pad_value;
  std::optional<ChannelOrder> channel_order;
  std::optional<Interpolation> interpolation;   // set exactly when given, whatever the method
  std::optional<ResizeCropConfig> resize_crop;  // set exactly for resize_crop
  std::optional<CropConfig> crop;               // set exactly when [crop] is given
  Precision precision = Precision::Fp32;
  std::optional<std::string> model_file_fp16;
  InferenceStrategy strategy;
  std::optional<TrtConfig> trt;
  PostprocessMethod postprocess_method;
  std::optional<float> confidence_threshold;  // as read, the model's default threshold
  // Image encoders only.
  std::optional<std::string> embedding_version;
  std::optional<std::uint64_t> embedding_dim;
  std::optional<EmbeddingMetric> embedding_metric;
  std::optional<std::string> labels_file;
  std::optional<LabelFormat> label_format;  // set exactly when labels_file is
  bool is_default = false;                  // [model] default
  bool overhead = false;
  std::optional<std::string> onnx_sha256;
  std::optional<std::uint64_t> onnx_size_bytes;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<ProvenanceRecord> provenance;
  std::optional<DriftReference> drift_reference;
  CatalogMetadata catalog;

  // Field by field; a NaN anywhere is never equal.
  friend bool operator==(const ModelManifest&, const ModelManifest&) = default;
};

}  // namespace quorvel
