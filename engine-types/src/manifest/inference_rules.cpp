#include "inference_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"

#include "number_checks.h"
#include "size_checks.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

// A raw-audio window must hold round(sample_rate x duration) samples, +-1.
Result<void> check_window_samples(const preprocess::RawAudio& audio, float segment_duration_s) {
  const float product = static_cast<float>(audio.sample_rate) * segment_duration_s;
  const std::int64_t expected = saturating_cast<std::int64_t>(std::round(product));
  const std::int64_t window_samples = audio.window_samples;
  if (window_samples - expected > 1 || expected - window_samples > 1) {
    return invalid("window_samples (" + std::to_string(audio.window_samples) +
                   ") does not match segment_duration_s × sample_rate (" + display_float(segment_duration_s) + " × " +
                   std::to_string(audio.sample_rate) + " = " + std::to_string(expected) +
                   "); allowed tolerance is ±1 sample");
  }
  return ok();
}

// What an audio front-end makes of one segment: its sample rate and, for a
// spectrogram, its FFT size, hop and frequency rows.
struct SegmentFrontEnd {
  std::uint64_t sample_rate = 0;
  std::uint64_t n_fft = 0;  // 0 for raw audio
  std::uint64_t hop_length = 1;
  std::uint64_t rows = 0;
};

std::optional<SegmentFrontEnd> segment_front_end(const PreprocessMethod& preprocessing) {
  if (const auto* mel = std::get_if<preprocess::MelSpectrogram>(&preprocessing.settings)) {
    return SegmentFrontEnd{mel->sample_rate, mel->n_fft, mel->hop_length, mel->n_mels};
  }
  if (const auto* pcen = std::get_if<preprocess::PcenSpectrogram>(&preprocessing.settings)) {
    return SegmentFrontEnd{pcen->config.sample_rate, pcen->config.n_fft, pcen->config.hop_length,
                           pcen->config.spec_height};
  }
  if (const auto* audio = std::get_if<preprocess::RawAudio>(&preprocessing.settings)) {
    return SegmentFrontEnd{.sample_rate = audio->sample_rate};
  }
  return std::nullopt;
}

// One segment's samples, and for a spectrogram its frames × FFT bins or rows
// (the larger), within their bounds.
Result<void> check_segment_size(const PreprocessMethod& preprocessing, float segment_duration_s) {
  const std::optional<SegmentFrontEnd> front_end = segment_front_end(preprocessing);
  if (!front_end) return ok();
  const auto samples = saturating_cast<std::uint64_t>(static_cast<double>(front_end->sample_rate) *
                                                      static_cast<double>(segment_duration_s));
  const std::uint64_t frames =
      samples < front_end->n_fft ? 0 : (samples - front_end->n_fft) / front_end->hop_length + 1;
  const std::uint64_t values_per_frame = std::max(front_end->n_fft / 2 + 1, front_end->rows);
  return check_bounds({
      {"segment_duration_s × sample_rate", samples, size_bounds::kSegmentSamples},
      {"one segment's spectrogram frames × the larger of n_fft / 2 + 1 and its rows",
       saturating_multiply(frames, values_per_frame), size_bounds::kSpectrogramValues},
  });
}

Result<InferenceStrategy> sliding_window(const RawInference& raw, const PreprocessMethod& preprocessing) {
  if (!raw.segment_duration_s) return invalid("sliding_window requires 'segment_duration_s' field");
  if (!raw.segment_stride_s) return invalid("sliding_window requires 'segment_stride_s' field");
  if (!is_finite_positive(*raw.segment_duration_s)) return invalid("segment_duration_s must be finite and > 0");
  if (!is_finite_positive(*raw.segment_stride_s)) return invalid("segment_stride_s must be finite and > 0");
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
      if (!raw.tile_size || !raw.tile_overlap) return QuorvelEngineError::tiled_fields_missing();
      manifest.strategy = {strategy::Tiled{*raw.tile_size, *raw.tile_overlap}};
      break;
    case StrategyKind::SlidingWindow: {
      QUORVEL_TRY(manifest.strategy, sliding_window(raw, manifest.preprocess_method));
      break;
    }
  }
  if (!manifest.preprocess_method.is_image() && *kind != StrategyKind::SlidingWindow) {
    return invalid("audio preprocessing requires inference strategy 'sliding_window'");
  }
  return ok();
}

Result<void> apply_precision_rules(const RawInference& raw, ModelManifest& manifest) {
  if (raw.precision) {
    const std::optional<Precision> precision = from_spelling<Precision>(*raw.precision);
    if (!precision) {
      return invalid("Unknown precision: '" + *raw.precision + "' (expected 'fp32', 'fp16', or 'int8')");
    }
    manifest.precision = *precision;
  }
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
