/*
 * Checks raw preprocessing settings and writes them into the model manifest.
 * apply_preprocessing_rules resolves the method: audio methods are built by their own functions
 * and return at once, while image methods store a default settings struct and go on to
 * apply_image_rules. apply_interpolation_rule and apply_resize_crop_rules fill further fields; the
 * latter reads the stored method and input size, so it has to run after a successful
 * apply_preprocessing_rules. Within a function the first broken rule ends the work, so the order
 * of checks decides which message is seen.
 */
#include "preprocessing_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "quorvel/types/float_text.h"

#include "number_checks.h"
#include "quorvel/types/saturating.h"
#include "size_checks.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) { return QuorvelEngineError::invalid_manifest(std::move(message)); }

// The first unset key among `keys`, named in "{method} requires '{key}' field".
struct KeyPresence {
  // The key as spelled in the manifest, put verbatim into the error text. A view is enough because
  // the callers pass string literals.
  std::string_view name;
  bool given;
};

// Callers list presence flags instead of values, since the keys have different types. Success here
// is what permits the * on those optionals later, so a key that a builder dereferences must be in
// its list.
Result<void> require_keys(std::string_view method, std::initializer_list<KeyPresence> keys) {
  for (const KeyPresence& key : keys) {
    if (!key.given) return invalid(std::string(method) + " requires '" + std::string(key.name) + "' field");
  }
  return ok();
}

// Covers keys that must be stated although one value is accepted for each. The builder relies on
// this to set the resampler and the tail policy as constants. center and spectral_mean_subtraction
// also allow a single value, but are tested later in the builder.
Result<void> check_pcen_fixed_keys(const RawPreprocessing& raw) {
  if (!raw.resampler) return invalid("pcen_spectrogram requires 'resampler' field");
  if (*raw.resampler != "scipy_poly") {
    return invalid("unsupported pcen_spectrogram resampler '" + *raw.resampler + "'; only 'scipy_poly' is implemented");
  }
  // An unset key fails this test as well, since an empty optional is unequal to a value; the same
  // holds for resize_interpolation and power below. resampler and tail_policy get a separate
  // presence test because their messages quote the given text.
  if (raw.window != "hann_periodic") return invalid("pcen_spectrogram requires window = 'hann_periodic'");
  if (raw.resize_interpolation != "torch_bilinear") {
    return invalid("pcen_spectrogram requires resize_interpolation = 'torch_bilinear'");
  }
  if (raw.power != 1u) return invalid("pcen_spectrogram requires power = 1");
  if (!raw.tail_policy) return invalid("pcen_spectrogram requires 'tail_policy' field");
  if (*raw.tail_policy != "drop") {
    return invalid("unsupported pcen_spectrogram tail_policy '" + *raw.tail_policy + "'; only 'drop' is implemented");
  }
  return ok();
}

Result<PreprocessMethod> pcen_spectrogram(const RawPreprocessing& raw) {
  if (auto fixed = check_pcen_fixed_keys(raw); !fixed) return std::move(fixed).error();
  if (auto given =
          require_keys("pcen_spectrogram", {{"sample_rate", raw.sample_rate.has_value()},
                                            {"n_fft", raw.n_fft.has_value()},
                                            {"hop_length", raw.hop_length.has_value()},
                                            {"center", raw.center.has_value()},
                                            {"fmin", raw.fmin.has_value()},
                                            {"fmax", raw.fmax.has_value()},
                                            {"spec_height", raw.spec_height.has_value()},
                                            {"resize_factor", raw.resize_factor.has_value()},
                                            {"frame_rate_hz", raw.frame_rate_hz.has_value()},
                                            {"model_time_frames", raw.model_time_frames.has_value()},
                                            {"pcen_smoothing_constant", raw.pcen_smoothing_constant.has_value()},
                                            {"pcen_gain", raw.pcen_gain.has_value()},
                                            {"pcen_bias", raw.pcen_bias.has_value()},
                                            {"pcen_power", raw.pcen_power.has_value()},
                                            {"pcen_eps", raw.pcen_eps.has_value()},
                                            {"pcen_input_scale", raw.pcen_input_scale.has_value()},
                                            {"spectral_mean_subtraction", raw.spectral_mean_subtraction.has_value()},
                                            {"max_input_duration_s", raw.max_input_duration_s.has_value()}});
      !given) {
    return std::move(given).error();
  }
  // Built before the range checks so that they can read plain values. It is local, so a config
  // that fails below is dropped and does not reach the manifest.
  const PcenSpectrogramConfig config{
      .sample_rate = *raw.sample_rate,
      .resampler = AudioResampler::ScipyPoly,
      .n_fft = *raw.n_fft,
      .hop_length = *raw.hop_length,
      .center = *raw.center,
      .fmin = *raw.fmin,
      .fmax = *raw.fmax,
      .spec_height = *raw.spec_height,
      .resize_factor = *raw.resize_factor,
      .frame_rate_hz = *raw.frame_rate_hz,
      .model_time_frames = *raw.model_time_frames,
      .pcen_smoothing_constant = *raw.pcen_smoothing_constant,
      .pcen_gain = *raw.pcen_gain,
      .pcen_bias = *raw.pcen_bias,
      .pcen_power = *raw.pcen_power,
      .pcen_eps = *raw.pcen_eps,
      .pcen_input_scale = *raw.pcen_input_scale,
      .spectral_mean_subtraction = *raw.spectral_mean_subtraction,
      .tail_policy = AudioTailPolicy::Drop,
      .max_input_duration_s = *raw.max_input_duration_s,
  };
  // has_single_bit is true for exactly the powers of two: 512 passes, 500 does not. 1 is also a
  // power of two, hence the separate test against 2.
  if (config.sample_rate == 0 || config.n_fft < 2 || !std::has_single_bit(config.n_fft) || config.hop_length == 0 ||
      config.spec_height == 0 || config.model_time_frames == 0) {
    return invalid("pcen_spectrogram dimensions and sample rate must be positive, with power-of-two n_fft");
  }
  // The product has its own entry because limits on the two sides do not by themselves enforce the
  // limit on their product. It is taken with saturating_multiply, as a plain product that
  // overflowed could wrap round to a small number and pass.
  if (auto bounded = check_bounds(
          {{"sample_rate", config.sample_rate, size_bounds::kSampleRate},
           {"n_fft", config.n_fft, size_bounds::kFftSize},
           {"hop_length", config.hop_length, size_bounds::kFftSize},
           {"spec_height", config.spec_height, size_bounds::kFrequencyRows},
           {"model_time_frames", config.model_time_frames, size_bounds::kTimeFrames},
           {"spec_height × model_time_frames", saturating_multiply(config.spec_height, config.model_time_frames),
            size_bounds::kSpectrogramValues}});
      !bounded) {
    return std::move(bounded).error();
  }
  if (!config.center) return invalid("pcen_spectrogram requires center = true");
  const float nyquist = static_cast<float>(config.sample_rate) * 0.5f;
  // The comparisons are written as negated passes, a form in which NaN fails too. fmin must be
  // strictly below fmax, but fmin may be 0 and fmax may be exactly Nyquist, which is 24000 for a
  // sample_rate of 48000.
  if (!std::isfinite(config.fmin) || !std::isfinite(config.fmax) || !(0.0f <= config.fmin) ||
      !(config.fmin < config.fmax) || !(config.fmax <= nyquist)) {
    return invalid("pcen_spectrogram requires finite 0 <= fmin < fmax <= Nyquist");
  }
  // Values are widened to double so that one loop can test them; the error names the first entry
  // that fails, in this order.
  const std::pair<std::string_view, double> positive[] = {
      {"resize_factor", config.resize_factor},
      {"frame_rate_hz", config.frame_rate_hz},
      {"pcen_smoothing_constant", config.pcen_smoothing_constant},
      {"pcen_gain", config.pcen_gain},
      {"pcen_bias", config.pcen_bias},
      {"pcen_power", config.pcen_power},
      {"pcen_eps", config.pcen_eps},
      {"pcen_input_scale", config.pcen_input_scale},
      {"max_input_duration_s", config.max_input_duration_s},
  };
  for (const auto& [name, value] : positive) {
    if (!is_finite_positive(value)) {
      return invalid("pcen_spectrogram " + std::string(name) + " must be finite and > 0");
    }
  }
  // Together with the positive test above this leaves the open range (0, 1): 0.025 passes, 1.0
  // does not.
  if (!(config.pcen_smoothing_constant < 1.0)) return invalid("pcen_smoothing_constant must be less than 1");
  if (!config.spectral_mean_subtraction) return invalid("pcen_spectrogram requires spectral_mean_subtraction = true");
  const double n_fft = static_cast<double>(config.n_fft);
  const double sample_rate = static_cast<double>(config.sample_rate);
  // FFT bin k lies at k * sample_rate / n_fft, so frequency * n_fft / sample_rate must be whole.
  // With sample_rate 256000 and n_fft 512 the bins are 500 Hz apart: fmin 10000 gives 20 and
  // passes, 10100 gives 20.2 and fails. The tolerance of 1e-9 absorbs rounding in the double
  // arithmetic.
  if (!is_near_integer(static_cast<double>(config.fmin) * n_fft / sample_rate, 1e-9) ||
      !is_near_integer(n_fft * static_cast<double>(config.fmax) / sample_rate, 1e-9)) {
    return invalid("pcen_spectrogram fmin/fmax must map to integral FFT bins");
  }
  return PreprocessMethod{preprocess::PcenSpectrogram{config}};
}

// The sizes and the frequency range are tested before the supported spellings, so a manifest with
// both a zero hop_length and an unknown window reports hop_length. fill_highfreq is not a required
// key and becomes false when absent.
Result<PreprocessMethod> mel_spectrogram(const RawPreprocessing& raw) {
  if (auto given = require_keys("mel_spectrogram", {{"sample_rate", raw.sample_rate.has_value()},
                                                    {"n_fft", raw.n_fft.has_value()},
                                                    {"hop_length", raw.hop_length.has_value()},
                                                    {"n_mels", raw.n_mels.has_value()},
                                                    {"fmin", raw.fmin.has_value()},
                                                    {"fmax", raw.fmax.has_value()},
                                                    {"top_db", raw.top_db.has_value()},
                                                    {"window", raw.window.has_value()},
                                                    {"mel_scale", raw.mel_scale.has_value()},
                                                    {"filter_norm", raw.filter_norm.has_value()}});
      !given) {
    return std::move(given).error();
  }
  const preprocess::MelSpectrogram mel{
      .sample_rate = *raw.sample_rate,
      .n_fft = *raw.n_fft,
      .hop_length = *raw.hop_length,
      .n_mels = *raw.n_mels,
      .fmin = *raw.fmin,
      .fmax = *raw.fmax,
      .top_db = *raw.top_db,
      .window = *raw.window,
      .mel_scale = *raw.mel_scale,
      .filter_norm = *raw.filter_norm,
      .fill_highfreq = raw.fill_highfreq.value_or(false),
  };
  if (mel.sample_rate == 0) return invalid("sample_rate must be > 0");
  if (mel.n_fft < 2) return invalid("n_fft must be >= 2");
  if (!std::has_single_bit(mel.n_fft)) {
    return invalid("n_fft must be a power of 2 (got " + std::to_string(mel.n_fft) +
                   "); cuFFT's real-to-complex transform requires power-of-2 input");
  }
  if (mel.hop_length == 0) return invalid("hop_length must be > 0");
  if (mel.n_mels == 0) return invalid("n_mels must be > 0");
  if (auto bounded = check_bounds({{"sample_rate", mel.sample_rate, size_bounds::kSampleRate},
                                   {"n_fft", mel.n_fft, size_bounds::kFftSize},
                                   {"hop_length", mel.hop_length, size_bounds::kFftSize},
                                   {"n_mels", mel.n_mels, size_bounds::kFrequencyRows}});
      !bounded) {
    return std::move(bounded).error();
  }
  // Runs before the Nyquist test so that a reversed range is reported as such. fmin = fmax is
  // refused too, as it leaves no band between them.
  if (mel.fmin >= mel.fmax) {
    return invalid("fmax (" + display_float(mel.fmax) + ") must be > fmin (" + display_float(mel.fmin) + ")");
  }
  const float nyquist = static_cast<float>(mel.sample_rate) * 0.5f;
  // fmax may equal Nyquist: at sample_rate 32000 the limit is 16000, so 16000 passes and 16001
  // does not.
  if (mel.fmax > nyquist) {
    return invalid("fmax (" + display_float(mel.fmax) + ") exceeds Nyquist frequency (" + display_float(nyquist) +
                   ") for sample_rate " + std::to_string(mel.sample_rate));
  }
  // Here the symmetric Hann window is asked for, whereas pcen_spectrogram asks for
  // 'hann_periodic', so a manifest switched between the two methods has to change this key.
  if (mel.window != "hann_symmetric") {
    return invalid("unsupported window '" + mel.window + "'; only 'hann_symmetric' is implemented");
  }
  if (mel.mel_scale != "slaney") {
    return invalid("unsupported mel_scale '" + mel.mel_scale +
                   "'; only 'slaney' is implemented (phase 3.8 step 2 wave 0a switched from 'htk' to 'slaney' to "
                   "match KB_Ornivox_V1 training; update the manifest)");
  }
  if (mel.filter_norm != "slaney") {
    return invalid("unsupported filter_norm '" + mel.filter_norm +
                   "'; only 'slaney' is implemented (phase 3.8 step 2 wave 0a switched from 'area' to 'slaney' to "
                   "match KB_Ornivox_V1 training; update the manifest)");
  }
  return PreprocessMethod{mel};
}

Result<PreprocessMethod> raw_audio(const RawPreprocessing& raw) {
  // pass_orig_sample_rate is left out of the required list: when absent it becomes false.
  if (auto given = require_keys("raw_audio", {{"sample_rate", raw.sample_rate.has_value()},
                                              {"window_samples", raw.window_samples.has_value()}});
      !given) {
    return std::move(given).error();
  }
  if (*raw.sample_rate == 0) return invalid("sample_rate must be > 0");
  if (*raw.window_samples == 0) return invalid("window_samples must be > 0");
  if (auto bounded = check_bounds({{"sample_rate", *raw.sample_rate, size_bounds::kSampleRate},
                                   {"window_samples", *raw.window_samples, size_bounds::kSegmentSamples}});
      !bounded) {
    return std::move(bounded).error();
  }
  return PreprocessMethod{preprocess::RawAudio{
      .sample_rate = *raw.sample_rate,
      .window_samples = *raw.window_samples,
      .pass_orig_sample_rate = raw.pass_orig_sample_rate.value_or(false),
  }};
}

Result<Layout> image_layout(const std::string& layout, std::string_view format) {
  if (layout == "nchw") return Layout::Nchw;
  if (layout == "nhwc") {
    // 'nhwc' is accepted just for the exact format string "tflite"; 'nchw' has already returned
    // above whatever the format.
    if (format == "tflite") return Layout::Nhwc;
    return invalid(
        "layout 'nhwc' is not supported for ONNX models: ORT requires NCHW. Convert with `tf2onnx "
        "--inputs-as-nchw` or onnx-simplifier before onboarding. See ORT issues #27912 / #12288 for the NHWC Conv "
        "bug. (NHWC is permitted only for format = \"tflite\".)");
  }
  return invalid("Unknown layout: '" + layout + "' (expected 'nchw' or 'nhwc')");
}

// The checks work on locals and the manifest is written only at the end, so an error leaves the
// image fields as they were.
Result<void> apply_image_rules(const RawPreprocessing& raw, PreprocessKind kind, std::string_view format,
                               ModelManifest& manifest) {
  if (!raw.input_size) return invalid("image models require 'input_size' field");
  if (!raw.layout) return invalid("image models require 'layout' field");
  if (!raw.normalization) return invalid("image models require 'normalization' field");
  QUORVEL_TRY(const Layout layout, image_layout(*raw.layout, format));
  const std::optional<Normalization> normalization = from_spelling<Normalization>(*raw.normalization);
  if (!normalization) return invalid("Unknown normalization: '" + *raw.normalization + "'");
  const UnsignedPair input_size = *raw.input_size;
  if (input_size[0] == 0 || input_size[1] == 0) {
    return invalid("input_size dimensions must be > 0, got " + display_pair(input_size));
  }
  // Testing the larger side bounds both: for [640, 1280] the value compared is 1280.
  if (auto bounded =
          check_bounds({{"input_size side", std::max(input_size[0], input_size[1]), size_bounds::kImageSide}});
      !bounded) {
    return bounded;
  }
  // For this method the pair means [min_side, max_side], so it has to be ordered: [800, 1333]
  // passes, [1333, 800] fails, and equal sides pass.
  if (kind == PreprocessKind::ResizeMinMax && input_size[0] > input_size[1]) {
    return invalid("resize_min_max requires input_size = [min_side, max_side] with min_side <= max_side, got " +
                   display_pair(input_size));
  }
  // Stays Rgb when the key is absent; an unknown spelling is an error and does not fall back to
  // it.
  ChannelOrder channel_order = ChannelOrder::Rgb;
  if (raw.channel_order) {
    const std::optional<ChannelOrder> given = from_spelling<ChannelOrder>(*raw.channel_order);
    if (!given) return invalid("Unknown channel_order: '" + *raw.channel_order + "' (expected 'rgb' or 'bgr')");
    channel_order = *given;
  }
  // About 0.447, that is 114 on a 0 to 255 scale brought to the range 0 to 1. It is the default
  // for letterbox; the other image methods get 0.0, and a pad_value in the manifest overrides
  // either.
  const float letterbox_pad = 114.0f / 255.0f;
  manifest.input_size = input_size;
  manifest.layout = layout;
  manifest.normalization = *normalization;
  manifest.pad_value = raw.pad_value.value_or(kind == PreprocessKind::Letterbox ? letterbox_pad : 0.0f);
  manifest.channel_order = channel_order;
  return ok();
}

}  // namespace

Result<void> apply_preprocessing_rules(const RawPreprocessing& raw, std::string_view format, ModelManifest& manifest) {
  const std::optional<PreprocessKind> kind = from_spelling<PreprocessKind>(raw.method);
  if (!kind) return invalid("Unknown preprocessing method: '" + raw.method + "'");
  // The audio cases return inside the switch, so input_size, layout, normalization and the other
  // image fields are left untouched for them. The image cases break and go on to the shared image
  // rules.
  switch (*kind) {
    case PreprocessKind::PcenSpectrogram: {
      QUORVEL_TRY(manifest.preprocess_method, pcen_spectrogram(raw));
      return ok();
    }
    case PreprocessKind::MelSpectrogram: {
      QUORVEL_TRY(manifest.preprocess_method, mel_spectrogram(raw));
      return ok();
    }
    case PreprocessKind::RawAudio: {
      QUORVEL_TRY(manifest.preprocess_method, raw_audio(raw));
      return ok();
    }
    case PreprocessKind::Letterbox: manifest.preprocess_method = {preprocess::Letterbox{}}; break;
    case PreprocessKind::Resize: manifest.preprocess_method = {preprocess::Resize{}}; break;
    case PreprocessKind::ResizeMinMax: manifest.preprocess_method = {preprocess::ResizeMinMax{}}; break;
    case PreprocessKind::ResizeCrop: manifest.preprocess_method = {preprocess::ResizeCrop{}}; break;
  }
  // The method is already stored at this point, so after a failure here the manifest is only
  // partly filled.
  return apply_image_rules(raw, *kind, format, manifest);
}

Result<void> apply_interpolation_rule(const RawPreprocessing& raw, ModelManifest& manifest) {
  // An absent key leaves manifest.interpolation at the value it had, which is not an error.
  if (!raw.interpolation) return ok();
  const std::optional<Interpolation> interpolation = from_spelling<Interpolation>(*raw.interpolation);
  if (!interpolation) {
    return invalid("Unknown interpolation: '" + *raw.interpolation +
                   "' (expected 'nearest', 'bilinear', 'bicubic', 'lanczos', or 'cv2_bilinear')");
  }
  manifest.interpolation = *interpolation;
  return ok();
}

Result<void> apply_resize_crop_rules(const RawPreprocessing& raw, ModelManifest& manifest) {
  // Other methods return here, so their resize keys are not looked at. The test also guards the
  // dereference of input_size below, which apply_image_rules sets for ResizeCrop.
  if (manifest.preprocess_method.kind() != PreprocessKind::ResizeCrop) return ok();
  ResizeMode mode = ResizeMode::Exact;
  if (raw.resize_mode) {
    const std::optional<ResizeMode> given = from_spelling<ResizeMode>(*raw.resize_mode);
    if (!given) {
      return invalid("Unknown resize_mode: '" + *raw.resize_mode + "' (expected 'exact' or 'shorter_side')");
    }
    mode = *given;
  }
  // Falls back to the input size of the model. The argument of value_or is evaluated even when
  // resize_size is given, so manifest.input_size must hold a value in both cases.
  const UnsignedPair resize_size = raw.resize_size.value_or(*manifest.input_size);
  if (auto bounded =
          check_bounds({{"resize_size side", std::max(resize_size[0], resize_size[1]), size_bounds::kImageSide}});
      !bounded) {
    return bounded;
  }
  manifest.resize_crop = ResizeCropConfig{
      .resize_size = resize_size,
      .pre_crop_square = raw.pre_crop_square.value_or(false),
      .resize_mode = mode,
      .center_crop = raw.center_crop.value_or(false),
  };
  return ok();
}

}  // namespace quorvel
