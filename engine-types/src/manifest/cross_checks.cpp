/*
 * Applies the manifest rules that involve several settings at once: which preprocessing goes with
 * which postprocessing, and what each pair asks of windows, tiles, labels and precision. A check
 * whose method or strategy is not in use returns ok, and otherwise the first broken rule is
 * returned as an invalid manifest. The order between functions matters, because the event detector
 * and multi-label checks read the strategy settings with std::get and rely on the pairing and
 * strategy rules having passed. apply_label_rules is the one that also writes to the manifest.
 */
#include "cross_checks.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"
#include "quorvel/types/manifest/debug_form.h"
#include "quorvel/types/saturating.h"

#include "number_checks.h"
#include "size_checks.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

// True when each window starts where the previous one ends. The small tolerance absorbs float
// rounding; a stride longer than the duration fails just as a shorter one does, and so does NaN.
bool non_overlapping(const strategy::SlidingWindow& window) {
  return std::fabs(window.segment_duration_s - window.segment_stride_s) <= 1e-6f;
}

Result<void> check_event_decoder_settings(const TfEventPeaksConfig& peaks) {
  const std::pair<std::string_view, float> thresholds[] = {
      {"detection_threshold", peaks.detection_threshold},
      {"classification_threshold", peaks.classification_threshold},
  };
  for (const auto& [key, value] : thresholds) {
    if (!is_unit_interval(value)) return invalid("tf_event_peaks " + std::string(key) + " must be finite and in [0,1]");
  }
  // The remainder test refuses zero as well as even kernels, since 0 % 2 is 0, so it covers
  // "positive" and "odd" together.
  if (peaks.nms_kernel_time % 2 != 1 || peaks.nms_kernel_freq % 2 != 1 || peaks.top_k_per_second == 0 ||
      peaks.max_classes == 0 || peaks.batch_size == 0) {
    return invalid(
        "tf_event_peaks kernels must be positive odd values and top_k_per_second, max_classes, and batch_size must "
        "be positive");
  }
  if (!is_finite_positive(peaks.size_time_scale) || !is_finite_positive(peaks.size_frequency_hz_per_unit)) {
    return invalid("tf_event_peaks size scales must be finite and > 0");
  }
  return ok();
}

// Recomputes the frame count and rate from the audio settings and compares them with the declared
// ones. For 2 s at 256000 Hz, hop 512 and resize 0.5, there are 512000 samples and 1001 hops,
// which give 500.5, cut to 500 frames. The rate is 256000 × 0.5 / 512 = 250 Hz, and 2 × 250
// matches the 500 frames.
Result<void> check_clip_frames(const PcenSpectrogramConfig& pcen, const strategy::SlidingWindow& window) {
  if (!non_overlapping(window)) {
    return invalid("tf_event_peaks requires non-overlapping clips: segment_stride_s must equal segment_duration_s");
  }
  const double duration = window.segment_duration_s;
  const double clip_samples = duration * static_cast<double>(pcen.sample_rate);
  if (!is_near_integer(clip_samples, 1e-6)) {
    return invalid("tf_event_peaks segment_duration_s × sample_rate must be an integer");
  }
  // Rounded before the cast, because a product a hair below a whole number would otherwise lose
  // one sample.
  const std::uint64_t samples = saturating_cast<std::uint64_t>(std::round(clip_samples));
  // The whole hops plus one frame at the start of the clip. This is integer division, so
  // hop_length must already be known to be nonzero.
  const std::uint64_t hops = samples / pcen.hop_length + 1;
  const std::uint64_t produced =
      saturating_cast<std::uint64_t>(static_cast<double>(hops) * static_cast<double>(pcen.resize_factor));
  if (produced != pcen.model_time_frames) {
    return invalid("pcen_spectrogram produces " + std::to_string(produced) + " frames, expected model_time_frames " +
                   std::to_string(pcen.model_time_frames));
  }
  const double derived = static_cast<double>(pcen.sample_rate) * static_cast<double>(pcen.resize_factor) /
                         static_cast<double>(pcen.hop_length);
  const double frame_rate = pcen.frame_rate_hz;
  // The tolerance is relative, 0.00025 Hz at 250 Hz. Writing the test as a negated <= makes a NaN
  // rate fail too.
  if (!(std::fabs(derived - frame_rate) <= derived * 1e-6)) {
    return invalid("pcen_spectrogram frame_rate_hz " + display_float(pcen.frame_rate_hz) + " does not match derived " +
                   display_float(derived));
  }
  // Catches settings whose count and rate each match but disagree with each other: had the 1001
  // hops above been used with resize 1, there would be 1001 frames against 2 × 500 = 1000.
  if (std::fabs(duration * frame_rate - static_cast<double>(produced)) > 1e-4) {
    return invalid("tf_event_peaks clip duration and frame rate do not match model_time_frames");
  }
  // Equal durations are refused as well, and the negated comparison also refuses NaN.
  if (!(pcen.max_input_duration_s > window.segment_duration_s)) {
    return invalid("pcen_spectrogram max_input_duration_s must exceed one clip duration");
  }
  return ok();
}

}  // namespace

// Image preprocessing leaves at once, since check_image_pairings covers it. For audio, each
// preprocessing kind lists the postprocessing kinds it accepts, and a pair outside that list is
// refused.
Result<void> check_audio_pairings(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  const PostprocessKind postprocessing = manifest.postprocess_method.kind();
  bool allowed = true;
  switch (preprocessing) {
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: return ok();
    case PreprocessKind::MelSpectrogram:
      allowed = postprocessing == PostprocessKind::Softmax || postprocessing == PostprocessKind::Sigmoid;
      break;
    case PreprocessKind::RawAudio:
      allowed = postprocessing == PostprocessKind::Softmax || postprocessing == PostprocessKind::MultiLabel;
      break;
    case PreprocessKind::PcenSpectrogram: allowed = postprocessing == PostprocessKind::TfEventPeaks; break;
  }
  if (allowed) return ok();
  // Embedding gets its own message, because no audio preprocessing accepts it.
  if (postprocessing == PostprocessKind::Embedding) return invalid("audio encoders are not yet supported");
  return invalid("unsupported audio preprocess/postprocess combination: preprocessing method '" +
                 std::string(manifest.preprocess_method.spelling()) + "' with postprocessing method '" +
                 std::string(manifest.postprocess_method.spelling()) + "'");
}

// Runs its checks just for PCEN preprocessing. has_labels is passed in, so the result does not
// depend on apply_label_rules having filled the manifest yet.
Result<void> check_event_detector(const ModelManifest& manifest, bool has_labels) {
  const auto* pcen = std::get_if<preprocess::PcenSpectrogram>(&manifest.preprocess_method.settings);
  if (pcen == nullptr) return ok();
  // The audio pairing and strategy rules have already fixed these two.
  const auto& peaks = std::get<postprocess::TfEventPeaks>(manifest.postprocess_method.settings).config;
  const auto& window = std::get<strategy::SlidingWindow>(manifest.strategy.settings);
  if (auto decoder = check_event_decoder_settings(peaks); !decoder) return decoder;
  // A clip's class map, [1, max_classes, spec_height, model_time_frames], is
  // made by the session and copied once: bounded before any session exists.
  if (auto bounded =
          check_bounds({{"max_classes × spec_height × model_time_frames",
                         saturating_multiply(peaks.max_classes, saturating_multiply(pcen->config.spec_height,
                                                                                    pcen->config.model_time_frames)),
                         size_bounds::kSpectrogramValues}});
      !bounded) {
    // The product saturates, so sizes too large for the integer still exceed the bound instead of
    // wrapping round to a small number.
    return bounded;
  }
  if (auto frames = check_clip_frames(pcen->config, window); !frames) return frames;
  if (manifest.precision != Precision::Fp32) return invalid("tf_event_peaks supports precision = 'fp32' only");
  // The section must be written out: leaving it away is refused, not read as "off".
  if (!manifest.trt) return invalid("tf_event_peaks requires [inference.trt] with mode = 'off' and cuda_tf32 = false");
  if (trt_effectively_on(*manifest.trt) || manifest.trt->cuda_tf32) {
    return invalid("tf_event_peaks requires TensorRT mode = 'off' and cuda_tf32 = false");
  }
  if (!has_labels) return invalid("tf_event_peaks requires a labels section");
  return ok();
}

Result<void> check_multi_label(const ModelManifest& manifest) {
  const auto* multi_label = std::get_if<postprocess::MultiLabel>(&manifest.postprocess_method.settings);
  if (multi_label == nullptr) return ok();
  const auto* audio = std::get_if<preprocess::RawAudio>(&manifest.preprocess_method.settings);
  if (audio == nullptr) return invalid("multi_label postprocessing currently requires raw_audio preprocessing");
  // There can be at most one output frame per input sample; equal counts pass.
  if (multi_label->frames_per_window > audio->window_samples) {
    return invalid("multi_label frames_per_window (" + std::to_string(multi_label->frames_per_window) +
                   ") must not exceed raw_audio window_samples (" + std::to_string(audio->window_samples) + ")");
  }
  // Raw audio always runs on sliding windows (strategy rules).
  const auto& window = std::get<strategy::SlidingWindow>(manifest.strategy.settings);
  // With one frame per window, overlap is allowed. With 10 frames, a duration of 5 s and a stride
  // of 2.5 s is refused, while a stride of 5 s passes.
  if (multi_label->frames_per_window > 1 && !non_overlapping(window)) {
    return invalid("multi_label frames_per_window > 1 requires non-overlapping windows: segment_stride_s (" +
                   display_float(window.segment_stride_s) + ") must equal segment_duration_s (" +
                   display_float(window.segment_duration_s) + ")");
  }
  return ok();
}

Result<void> apply_label_rules(const std::optional<RawLabels>& labels, ModelManifest& manifest) {
  if (labels) {
    // An unknown format returns here, before the manifest has been changed.
    QUORVEL_TRY(const LabelFormat format, parse_label_format(labels->format));
    manifest.labels_file = labels->file;
    manifest.label_format = format;
    return ok();
  }
  const PostprocessKind postprocessing = manifest.postprocess_method.kind();
  const bool classifier = postprocessing == PostprocessKind::Softmax || postprocessing == PostprocessKind::Sigmoid;
  // Without a labels section, softmax and sigmoid are refused for images but pass for audio; the
  // label fields are then left as they were.
  if (manifest.preprocess_method.is_image() && classifier) {
    return invalid(std::string(manifest.postprocess_method.spelling()) + " image classifier requires [labels]");
  }
  if (postprocessing == PostprocessKind::MultiLabel) return invalid("multi_label audio classifiers require [labels]");
  return ok();
}

Result<void> check_tiles(const ModelManifest& manifest) {
  const auto* tiled = std::get_if<strategy::Tiled>(&manifest.strategy.settings);
  if (tiled == nullptr) return ok();
  // Checked ahead of the size bounds, so a zero dimension gets its own message.
  if (tiled->tile_size[0] == 0 || tiled->tile_size[1] == 0) {
    return invalid("tile_size dimensions must be > 0, got " + display_pair(tiled->tile_size));
  }
  // Here a value means refusal: tile_refusal returns the text of the broken rule, or nothing when
  // the tiles are acceptable.
  if (std::optional<std::string> refusal =
          size_bounds::tile_refusal(tiled->tile_size[0], tiled->tile_size[1], tiled->tile_overlap)) {
    return invalid(std::move(*refusal));
  }
  // For heatmap peaks the tile must be exactly the model input: 512 by 512 tiles with a 640 by 640
  // input are refused.
  if (manifest.postprocess_method.kind() == PostprocessKind::HeatmapPeaks && manifest.input_size != tiled->tile_size) {
    return invalid("tiled + heatmap_peaks requires tile_size == input_size, got tile_size=" +
                   display_pair(tiled->tile_size) + " input_size=" + debug_value(manifest.input_size));
  }
  return ok();
}

Result<void> check_image_pairings(const ModelManifest& manifest) {
  const PreprocessKind preprocessing = manifest.preprocess_method.kind();
  const PostprocessKind postprocessing = manifest.postprocess_method.kind();
  const std::string method(manifest.postprocess_method.spelling());
  // This rule runs one way: these two methods need letterbox, but letterbox may be used with
  // others as far as this function is concerned.
  if ((postprocessing == PostprocessKind::YoloE2e || postprocessing == PostprocessKind::KovabinV5a) &&
      preprocessing != PreprocessKind::Letterbox) {
    return invalid("postprocessing method '" + method + "' requires preprocessing method 'letterbox'");
  }
  if (postprocessing == PostprocessKind::RetinaNetSoftNms && preprocessing != PreprocessKind::ResizeMinMax) {
    return invalid("postprocessing method 'retinanet_soft_nms' requires preprocessing method 'resize_min_max'");
  }
  // Together with the rule above, this ties the two methods to each other, so neither can be used
  // with a different partner.
  if (preprocessing == PreprocessKind::ResizeMinMax && postprocessing != PostprocessKind::RetinaNetSoftNms) {
    return invalid(
        "preprocessing method 'resize_min_max' is currently supported only with postprocessing method "
        "'retinanet_soft_nms'");
  }
  if (postprocessing == PostprocessKind::RtDetrTopk && preprocessing != PreprocessKind::Resize) {
    return invalid("postprocessing method '" + method + "' requires preprocessing method 'resize'");
  }
  return ok();
}

}  // namespace quorvel
