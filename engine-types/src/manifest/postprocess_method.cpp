/*
 * Renders postprocessing methods as debug text: a struct name followed by its settings, built by
 * chained DebugStruct calls that finish turns into a string. PostprocessMethod::debug_form hands
 * method_debug_form a generic lambda, and overload resolution on the type of the settings picks
 * the matching settings_debug_form. Names and order of the fields are written out by hand, so a
 * setting added to a struct appears in the text after a field call is added here.
 */
#include "quorvel/types/manifest/postprocess_method.h"

#include <type_traits>

#include "quorvel/types/manifest/debug_form.h"

namespace quorvel {
namespace {

std::string settings_debug_form(const postprocess::KovabinV5a& method) {
  return DebugStruct("KovabinV5a").field("iou_threshold", method.iou_threshold).finish();
}

std::string settings_debug_form(const postprocess::HeatmapPeaks& method) {
  return DebugStruct("HeatmapPeaks")
      .field("peak_threshold", method.peak_threshold)
      .field("adaptive", method.adaptive)
      .field("point_to_box_half_size", method.point_to_box_half_size)
      .finish();
}

std::string settings_debug_form(const postprocess::RtDetrTopk& method) {
  return DebugStruct("RtDetrTopk").field("topk", method.topk).finish();
}

std::string settings_debug_form(const postprocess::RetinaNetSoftNms& method) {
  return DebugStruct("RetinaNetSoftNms")
      .field("candidate_threshold", method.candidate_threshold)
      .field("sigma", method.sigma)
      .field("soft_score_threshold", method.soft_score_threshold)
      .field("hard_iou_threshold", method.hard_iou_threshold)
      .field("max_detections", method.max_detections)
      .finish();
}

std::string settings_debug_form(const postprocess::Sigmoid& method) {
  return DebugStruct("Sigmoid").field("confidence_threshold", method.confidence_threshold).finish();
}

std::string settings_debug_form(const postprocess::MultiLabel& method) {
  return DebugStruct("MultiLabel")
      .field("confidence_threshold", method.confidence_threshold)
      .field("activation", method.activation)
      .field("max_classes", method.max_classes)
      .field("frames_per_window", method.frames_per_window)
      .finish();
}

// Puts the nested form of the config in parentheses, giving TfEventPeaks(...) around the text that
// the TfEventPeaksConfig overload of debug_form builds.
std::string settings_debug_form(const postprocess::TfEventPeaks& method) {
  return "TfEventPeaks(" + debug_form(method.config) + ")";
}

std::string settings_debug_form(const postprocess::Embedding& method) {
  return DebugStruct("Embedding").field("normalize", method.normalize).finish();
}

}  // namespace

// Has external linkage, unlike the settings_debug_form helpers, so a config can be printed without
// a PostprocessMethod around it.
std::string debug_form(const TfEventPeaksConfig& config) {
  return DebugStruct("TfEventPeaksConfig")
      .field("nms_kernel_time", config.nms_kernel_time)
      .field("nms_kernel_freq", config.nms_kernel_freq)
      .field("detection_threshold", config.detection_threshold)
      .field("classification_threshold", config.classification_threshold)
      .field("top_k_per_second", config.top_k_per_second)
      .field("size_time_scale", config.size_time_scale)
      .field("size_frequency_hz_per_unit", config.size_frequency_hz_per_unit)
      .field("anchor", config.anchor)
      .field("max_classes", config.max_classes)
      .field("batch_size", config.batch_size)
      .finish();
}

// The overloads must stay declared above this lambda. Its call depends on the settings type, and
// lookup at instantiation adds only the namespace of the argument, postprocess, which does not
// hold these helpers.
std::string PostprocessMethod::debug_form() const {
  return method_debug_form(*this, [](const auto& settings) { return settings_debug_form(settings); });
}

}  // namespace quorvel
