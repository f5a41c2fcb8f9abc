/*
 * Turns the raw postprocessing settings into a PostprocessMethod and stores it in the model
 * manifest. apply_postprocessing_rules resolves the spelling of the method, postprocess_method
 * dispatches on the kind, and a builder checks the keys of its method and fills the settings
 * struct. A builder stops at the first rule broken, so the order of its checks decides which
 * message is seen. Keys that belong to other methods are not looked at by the builder.
 */
#include "postprocessing_rules.h"

#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

#include "number_checks.h"
#include "size_checks.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

// "{method} {key} must be finite and in [0.0, 1.0], got {value}".
Result<void> check_unit(std::string_view method, std::string_view key, float value) {
  // NaN needs no case of its own: is_unit_interval rejects it, so it takes the error path together
  // with the out-of-range values. 0.0 and 1.0 themselves pass.
  if (is_unit_interval(value)) return ok();
  return invalid(std::string(method) + " " + std::string(key) + " must be finite and in [0.0, 1.0], got " +
                 display_float(value));
}

QuorvelEngineError missing(std::string_view method, std::string_view key) {
  return invalid(std::string(method) + " requires '" + std::string(key) + "' field");
}

Result<PostprocessMethod> kovabin_v5a(const RawPostprocessing& raw) {
  postprocess::KovabinV5a method;
  // An absent key keeps the default set in the struct, and that default goes through the same
  // range check as a given value.
  method.iou_threshold = raw.iou_threshold.value_or(method.iou_threshold);
  if (auto unit = check_unit("kovabin_v5a", "iou_threshold", method.iou_threshold); !unit)
    return std::move(unit).error();
  return PostprocessMethod{method};
}

Result<PostprocessMethod> heatmap_peaks(const RawPostprocessing& raw) {
  // Presence is tested before the range, as dereferencing an empty optional is undefined
  // behaviour.
  if (!raw.peak_threshold) return missing("heatmap_peaks", "peak_threshold");
  if (auto unit = check_unit("heatmap_peaks", "peak_threshold", *raw.peak_threshold); !unit) {
    return std::move(unit).error();
  }
  if (!raw.adaptive) return missing("heatmap_peaks", "adaptive");
  if (!raw.point_to_box_half_size) return missing("heatmap_peaks", "point_to_box_half_size");
  return PostprocessMethod{postprocess::HeatmapPeaks{*raw.peak_threshold, *raw.adaptive, *raw.point_to_box_half_size}};
}

Result<PostprocessMethod> rtdetr_topk(const RawPostprocessing& raw) {
  // An unset topk passes, because an empty optional does not compare equal to 0, and it is handed
  // on unset. 0 is refused and 1 is the lowest value accepted.
  if (raw.topk == 0u) return invalid("rtdetr_topk topk must be >= 1 when set");
  return PostprocessMethod{postprocess::RtDetrTopk{raw.topk}};
}

Result<PostprocessMethod> retinanet_soft_nms(const RawPostprocessing& raw) {
  postprocess::RetinaNetSoftNms method;
  method.candidate_threshold = raw.candidate_threshold.value_or(method.candidate_threshold);
  method.sigma = raw.sigma.value_or(method.sigma);
  method.soft_score_threshold = raw.soft_score_threshold.value_or(method.soft_score_threshold);
  method.hard_iou_threshold = raw.hard_iou_threshold.value_or(method.hard_iou_threshold);
  method.max_detections = raw.max_detections.value_or(method.max_detections);
  // Filled after the defaults are merged, so the loop sees final values. With several bad
  // thresholds the error names the one listed first: candidate_threshold 1.5 with
  // hard_iou_threshold -0.1 reports candidate_threshold.
  const std::pair<std::string_view, float> thresholds[] = {
      {"candidate_threshold", method.candidate_threshold},
      {"soft_score_threshold", method.soft_score_threshold},
      {"hard_iou_threshold", method.hard_iou_threshold},
  };
  for (const auto& [key, value] : thresholds) {
    if (auto unit = check_unit("retinanet_soft_nms", key, value); !unit) return std::move(unit).error();
  }
  // sigma has no upper limit of 1, so it is kept out of the list above: 2.0 passes here, while
  // 0.0, NaN and infinity fail.
  if (!is_finite_positive(method.sigma)) {
    return invalid("retinanet_soft_nms sigma must be finite and > 0, got " + display_float(method.sigma));
  }
  if (method.max_detections < 1) return invalid("retinanet_soft_nms max_detections must be >= 1");
  return PostprocessMethod{method};
}

Result<PostprocessMethod> sigmoid(const RawPostprocessing& raw) {
  if (!raw.confidence_threshold) return missing("sigmoid", "confidence_threshold");
  if (auto unit = check_unit("sigmoid", "confidence_threshold", *raw.confidence_threshold); !unit) {
    return std::move(unit).error();
  }
  return PostprocessMethod{postprocess::Sigmoid{*raw.confidence_threshold}};
}

Result<PostprocessMethod> multi_label(const RawPostprocessing& raw) {
  if (!raw.confidence_threshold) return missing("multi_label", "confidence_threshold");
  if (auto unit = check_unit("multi_label", "confidence_threshold", *raw.confidence_threshold); !unit) {
    return std::move(unit).error();
  }
  if (!raw.activation) return invalid("multi_label requires 'activation' field ('sigmoid' or 'none')");
  // An unknown spelling gives an empty optional. It is told apart from a missing key so that the
  // message can quote the value.
  const std::optional<MultiLabelActivation> activation = from_spelling<MultiLabelActivation>(*raw.activation);
  if (!activation) return invalid("multi_label activation must be 'sigmoid' or 'none', got '" + *raw.activation + "'");
  if (!raw.max_classes) return missing("multi_label", "max_classes");
  if (*raw.max_classes < 1) return invalid("multi_label max_classes must be >= 1");
  // Unset means 1, so the zero test below catches just an explicit 0. The upper limit kTimeFrames
  // is applied after it.
  const std::uint64_t frames_per_window = raw.frames_per_window.value_or(1);
  if (frames_per_window < 1) return invalid("multi_label frames_per_window must be >= 1");
  if (auto bounded = check_bounds({{"frames_per_window", frames_per_window, size_bounds::kTimeFrames}}); !bounded) {
    return std::move(bounded).error();
  }
  return PostprocessMethod{
      postprocess::MultiLabel{*raw.confidence_threshold, *activation, *raw.max_classes, frames_per_window}};
}

Result<PostprocessMethod> tf_event_peaks(const RawPostprocessing& raw, std::optional<std::uint64_t> batch_size) {
  if (!raw.anchor) return missing("tf_event_peaks", "anchor");
  // One spelling is accepted, which is why the config below can set AudioEventAnchor::BottomLeft
  // directly instead of converting the string.
  if (*raw.anchor != "bottom_left") {
    return invalid("unsupported tf_event_peaks anchor '" + *raw.anchor + "'; only 'bottom_left' is implemented");
  }
  // Pairs each key with its presence so that the loop can name the first one absent, in the order
  // of this table. The config below relies on it: a key read there with * has to be listed here,
  // or an absent one would be undefined behaviour.
  const std::pair<std::string_view, bool> required[] = {
      {"nms_kernel_time", raw.nms_kernel_time.has_value()},
      {"nms_kernel_freq", raw.nms_kernel_freq.has_value()},
      {"detection_threshold", raw.detection_threshold.has_value()},
      {"classification_threshold", raw.classification_threshold.has_value()},
      {"top_k_per_second", raw.top_k_per_second.has_value()},
      {"size_time_scale", raw.size_time_scale.has_value()},
      {"size_frequency_hz_per_unit", raw.size_frequency_hz_per_unit.has_value()},
      {"max_classes", raw.max_classes.has_value()},
  };
  for (const auto& [key, given] : required) {
    if (!given) return missing("tf_event_peaks", key);
  }
  return PostprocessMethod{postprocess::TfEventPeaks{TfEventPeaksConfig{
      .nms_kernel_time = *raw.nms_kernel_time,
      .nms_kernel_freq = *raw.nms_kernel_freq,
      .detection_threshold = *raw.detection_threshold,
      .classification_threshold = *raw.classification_threshold,
      .top_k_per_second = *raw.top_k_per_second,
      .size_time_scale = *raw.size_time_scale,
      .size_frequency_hz_per_unit = *raw.size_frequency_hz_per_unit,
      .anchor = AudioEventAnchor::BottomLeft,
      .max_classes = *raw.max_classes,
      .batch_size = batch_size.value_or(1),
  }}};
}

Result<PostprocessMethod> postprocess_method(const RawPostprocessing& raw, PostprocessKind kind,
                                             std::optional<std::uint64_t> batch_size) {
  // Has no default label, so a compiler with switch warnings on can flag a PostprocessKind added
  // without a case. The return after the switch covers a value that matches no case.
  switch (kind) {
    case PostprocessKind::YoloE2e: return PostprocessMethod{postprocess::YoloE2e{}};
    case PostprocessKind::KovabinV5a: return kovabin_v5a(raw);
    case PostprocessKind::HeatmapPeaks: return heatmap_peaks(raw);
    case PostprocessKind::RtDetrTopk: return rtdetr_topk(raw);
    case PostprocessKind::RetinaNetSoftNms: return retinanet_soft_nms(raw);
    case PostprocessKind::Softmax: return PostprocessMethod{postprocess::Softmax{}};
    case PostprocessKind::Sigmoid: return sigmoid(raw);
    case PostprocessKind::MultiLabel: return multi_label(raw);
    case PostprocessKind::TfEventPeaks: return tf_event_peaks(raw, batch_size);
    case PostprocessKind::Embedding: return PostprocessMethod{postprocess::Embedding{raw.normalize.value_or(true)}};
  }
  return PostprocessMethod{postprocess::YoloE2e{}};
}

}  // namespace

Result<void> apply_postprocessing_rules(const RawPostprocessing& raw, std::optional<std::uint64_t> batch_size,
                                        ModelManifest& manifest) {
  const std::optional<PostprocessKind> kind = from_spelling<PostprocessKind>(raw.method);
  if (!kind) return invalid("Unknown postprocessing method: '" + raw.method + "'");
  // An error returns before confidence_threshold is touched. The raw threshold is then copied
  // whichever method was chosen, and stays unset if the key was absent.
  QUORVEL_TRY(manifest.postprocess_method, postprocess_method(raw, *kind, batch_size));
  manifest.confidence_threshold = raw.confidence_threshold;
  return ok();
}

}  // namespace quorvel
