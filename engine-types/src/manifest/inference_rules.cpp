/*
 * Turns the [inference] table into the manifest's strategy and precision, stopping at the first
 * broken rule. The strategy step reads the strategy name, builds its settings and, for a sliding
 * window, holds the segment length against the preprocessing method already stored in the
 * manifest. The precision step then weighs the precision against the model format and the fp16
 * file.
 */
#include "inference_rules.h"

#include <cmath>
#include <optional>
#include <string>

#include "quorvel/types/float_text.h"
#include "quorvel/types/manifest/segment_size.h"
#include "quorvel/types/saturating.h"

#include "number_checks.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

// A raw-audio window must hold round(sample_rate x duration) samples, +-1.
Result<void> check_window_samples(const preprocess::RawAudio& audio, float segment_duration_s) {
  const float product = static_cast<float>(audio.sample_rate) * segment_duration_s;
  // The product of a long duration and the sample rate can lie beyond the 64-bit range, where a
  // plain cast would be undefined; this one clamps.
  const std::int64_t expected = saturating_cast<std::int64_t>(std::round(product));
  const std::int64_t window_samples = audio.window_samples;
  // Two one-sided tests on signed values stand in for an absolute difference. At 16000 Hz and 0.5
  // s, 8000 samples are expected: 7999 and 8001 pass, 8002 is refused.
  if (window_samples - expected > 1 || expected - window_samples > 1) {
    return invalid("window_samples (" + std::to_string(audio.window_samples) +
                   ") does not match segment_duration_s × sample_rate (" + display_float(segment_duration_s) + " × " +
                   std::to_string(audio.sample_rate) + " = " + std::to_string(expected) +
                   "); allowed tolerance is ±1 sample");
  }
  return ok();
}

// One segment's samples, and for a spectrogram its frames × FFT bins or rows
// (the larger), within their bounds.
Result<void> check_segment_size(const PreprocessMethod& preprocessing, float segment_duration_s) {
  const std::optional<size_bounds::SegmentFrontEnd> front_end = size_bounds::segment_front_end(preprocessing);
  // Without a front end there is no size to bound, so the method passes.
  if (!front_end) return ok();
  if (std::optional<std::string> refusal = size_bounds::segment_size_refusal(*front_end, segment_duration_s)) {
    return invalid(std::move(*refusal));
  }
  return ok();
}

// Presence and range are tested first, so the sample arithmetic below works on a finite duration
// above zero.
Result<InferenceStrategy> sliding_window(const RawInference& raw, const PreprocessMethod& preprocessing) {
  if (!raw.segment_duration_s) return invalid("sliding_window requires 'segment_duration_s' field");
  if (!raw.segment_stride_s) return invalid("sliding_window requires 'segment_stride_s' field");
  if (!is_finite_positive(*raw.segment_duration_s)) return invalid("segment_duration_s must be finite and > 0");
  if (!is_finite_positive(*raw.segment_stride_s)) return invalid("segment_stride_s must be finite and > 0");
  // Raw audio states its own window_samples, which must agree with the duration; other methods go
  // straight to the size bound.
  if (const auto* audio = std::get_if<preprocess::RawAudio>(&preprocessing.settings)) {
    if (auto window = check_window_samples(*audio, *raw.segment_duration_s); !window) return std::move(window).error();
  }
  if (auto bounded = check_segment_size(preprocessing, *raw.segment_duration_s); !bounded) {
    return std::move(bounded).error();
  }
  return InferenceStrategy{strategy::SlidingWindow{*raw.segment_duration_s, *raw.segment_stride_s}};
}

}  // namespace

Result<void> apply_strategy_rules(const RawInference& raw, ModelManifest& manifest) {
  const std::optional<StrategyKind> kind = from_spelling<StrategyKind>(raw.strategy);
  if (!kind) return invalid("Unknown inference strategy: '" + raw.strategy + "'");
  switch (*kind) {
    case StrategyKind::Single: manifest.strategy = {strategy::Single{}}; break;
    case StrategyKind::Tiled:
      // One field without the other is refused too. The values themselves are judged later, by
      // check_tiles.
      if (!raw.tile_size || !raw.tile_overlap) return QuorvelEngineError::tiled_fields_missing();
      manifest.strategy = {strategy::Tiled{*raw.tile_size, *raw.tile_overlap}};
      break;
    case StrategyKind::SlidingWindow: {
      QUORVEL_TRY(manifest.strategy, sliding_window(raw, manifest.preprocess_method));
      break;
    }
  }
  // Comes after the switch, so an audio manifest with an incomplete tiled table gets the
  // missing-fields error first. The strategy is already stored by now, and a refusal does not undo
  // it.
  if (!manifest.preprocess_method.is_image() && *kind != StrategyKind::SlidingWindow) {
    return invalid("audio preprocessing requires inference strategy 'sliding_window'");
  }
  return ok();
}

Result<void> apply_precision_rules(const RawInference& raw, ModelManifest& manifest) {
  // Without a precision key the manifest keeps the value it had, which still goes through the
  // format checks below.
  if (raw.precision) {
    const std::optional<Precision> precision = from_spelling<Precision>(*raw.precision);
    if (!precision) {
      return invalid("Unknown precision: '" + *raw.precision + "' (expected 'fp32', 'fp16', or 'int8')");
    }
    manifest.precision = *precision;
  }
  // The limits below apply to onnx alone; with another format, a known precision passes as given.
  if (manifest.format != "onnx") return ok();
  if (manifest.precision == Precision::Int8) {
    return invalid("precision = 'int8' is only supported for tflite (mobile) models, not onnx");
  }
  if (manifest.precision == Precision::Fp16 && !manifest.model_file_fp16) {
    return invalid("precision = 'fp16' requires [model] file_fp16 to be set");
  }
  return ok();
}

}  // namespace quorvel
