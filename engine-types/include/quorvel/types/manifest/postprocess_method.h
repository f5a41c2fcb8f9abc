// PostprocessMethod: how the model's output tensor is decoded, one of ten
// methods with their settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/types/manifest/audio_settings.h"
#include "quorvel/types/manifest/enum_spellings.h"

namespace quorvel {

// Holds the chosen output decoder as a variant of settings structs, so that only the settings of
// the active method exist. PostprocessMethod casts the variant's index to PostprocessKind and
// looks up the manifest text from there; derive_model_type works from that kind too. Spellings may
// repeat between enumerations, as "sigmoid" does here, because each lookup searches only the table
// of the type it is given.
enum class MultiLabelActivation : std::uint8_t { Sigmoid, None };

template <>
struct EnumSpellings<MultiLabelActivation> {
  static constexpr std::array<EnumEntry<MultiLabelActivation>, 2> entries{{
      {MultiLabelActivation::Sigmoid, "sigmoid", "Sigmoid"},
      {MultiLabelActivation::None, "none", "None"},
  }};
};

// The settings of the time-frequency event decoder.
struct TfEventPeaksConfig {
  std::uint64_t nms_kernel_time = 0;
  std::uint64_t nms_kernel_freq = 0;
  float detection_threshold = 0.0f;
  float classification_threshold = 0.0f;
  std::uint64_t top_k_per_second = 0;
  double size_time_scale = 0.0;
  double size_frequency_hz_per_unit = 0.0;
  AudioEventAnchor anchor = AudioEventAnchor::BottomLeft;
  // size_bounds.h limits max_classes × spec_height × model_time_frames to 268,435,456; with 128
  // rows and 1,024 frames that leaves room for 2,048 classes.
  std::uint64_t max_classes = 0;
  std::uint64_t batch_size = 1;

  friend bool operator==(const TfEventPeaksConfig&, const TfEventPeaksConfig&) = default;
};

std::string debug_form(const TfEventPeaksConfig& config);

namespace postprocess {

struct YoloE2e {
  friend bool operator==(YoloE2e, YoloE2e) = default;
};
struct KovabinV5a {
  float iou_threshold = 0.45f;
  friend bool operator==(KovabinV5a, KovabinV5a) = default;
};
struct HeatmapPeaks {
  float peak_threshold = 0.0f;
  bool adaptive = false;
  std::uint32_t point_to_box_half_size = 0;
  friend bool operator==(HeatmapPeaks, HeatmapPeaks) = default;
};
struct RtDetrTopk {
  // Empty means no count was set, which is distinct from 0: the two compare unequal.
  std::optional<std::uint64_t> topk;
  friend bool operator==(RtDetrTopk, RtDetrTopk) = default;
};
struct RetinaNetSoftNms {
  float candidate_threshold = 0.5f;
  float sigma = 0.5f;
  float soft_score_threshold = 0.6f;
  float hard_iou_threshold = 0.8f;
  std::uint64_t max_detections = 200;
  friend bool operator==(RetinaNetSoftNms, RetinaNetSoftNms) = default;
};
struct Softmax {
  friend bool operator==(Softmax, Softmax) = default;
};
struct Sigmoid {
  // A plain float cannot show that a threshold was left out; ModelManifest keeps its own optional
  // confidence_threshold for that.
  float confidence_threshold = 0.0f;
  friend bool operator==(Sigmoid, Sigmoid) = default;
};
struct MultiLabel {
  float confidence_threshold = 0.0f;
  MultiLabelActivation activation = MultiLabelActivation::Sigmoid;
  std::uint64_t max_classes = 0;
  std::uint64_t frames_per_window = 1;
  friend bool operator==(MultiLabel, MultiLabel) = default;
};
struct TfEventPeaks {
  TfEventPeaksConfig config;
  friend bool operator==(const TfEventPeaks&, const TfEventPeaks&) = default;
};
struct Embedding {
  bool normalize = true;
  friend bool operator==(Embedding, Embedding) = default;
};

}  // namespace postprocess

// The order must match the variant in PostprocessMethod. Swapping two enumerators here would still
// compile, but kind() would then report the wrong method for both.
enum class PostprocessKind : std::uint8_t {
  YoloE2e,
  KovabinV5a,
  HeatmapPeaks,
  RtDetrTopk,
  RetinaNetSoftNms,
  Softmax,
  Sigmoid,
  MultiLabel,
  TfEventPeaks,
  Embedding,
};

template <>
struct EnumSpellings<PostprocessKind> {
  static constexpr std::array<EnumEntry<PostprocessKind>, 10> entries{{
      {PostprocessKind::YoloE2e, "yolo_e2e", "YoloE2e"},
      {PostprocessKind::KovabinV5a, "kovabin_v5a", "KovabinV5a"},
      {PostprocessKind::HeatmapPeaks, "heatmap_peaks", "HeatmapPeaks"},
      {PostprocessKind::RtDetrTopk, "rtdetr_topk", "RtDetrTopk"},
      {PostprocessKind::RetinaNetSoftNms, "retinanet_soft_nms", "RetinaNetSoftNms"},
      {PostprocessKind::Softmax, "softmax", "Softmax"},
      {PostprocessKind::Sigmoid, "sigmoid", "Sigmoid"},
      {PostprocessKind::MultiLabel, "multi_label", "MultiLabel"},
      {PostprocessKind::TfEventPeaks, "tf_event_peaks", "TfEventPeaks"},
      {PostprocessKind::Embedding, "embedding", "Embedding"},
  }};
};

// A default-constructed value holds the first alternative, YoloE2e, so an unset method cannot be
// told from a chosen one.
struct PostprocessMethod {
  // Alternatives in the order of PostprocessKind.
  std::variant<postprocess::YoloE2e, postprocess::KovabinV5a, postprocess::HeatmapPeaks, postprocess::RtDetrTopk,
               postprocess::RetinaNetSoftNms, postprocess::Softmax, postprocess::Sigmoid, postprocess::MultiLabel,
               postprocess::TfEventPeaks, postprocess::Embedding>
      settings;

  // For example, Sigmoid settings sit at index 6, which casts to PostprocessKind::Sigmoid and is
  // spelt "sigmoid".
  PostprocessKind kind() const { return static_cast<PostprocessKind>(settings.index()); }
  std::string_view spelling() const { return quorvel::spelling(kind()); }
  // One line, e.g. "KovabinV5a { iou_threshold: 0.45 }".
  std::string debug_form() const;

  // The variant compares the active alternative before its settings, so Softmax and YoloE2e differ
  // although both are empty. A NaN setting makes a method unequal even to its own copy.
  friend bool operator==(const PostprocessMethod&, const PostprocessMethod&) = default;
};

}  // namespace quorvel
