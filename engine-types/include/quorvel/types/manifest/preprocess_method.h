// PreprocessMethod: how an input becomes the model's tensor, one of seven
// methods with their settings (image methods keep theirs in the manifest).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/types/manifest/audio_settings.h"
#include "quorvel/types/manifest/enum_spellings.h"

namespace quorvel {

// The settings of the PCEN front-end.
struct PcenSpectrogramConfig {
  std::uint32_t sample_rate = 0;
  AudioResampler resampler = AudioResampler::ScipyPoly;
  std::uint64_t n_fft = 0;
  std::uint64_t hop_length = 0;
  bool center = true;
  float fmin = 0.0f;
  float fmax = 0.0f;
  std::uint64_t spec_height = 0;
  float resize_factor = 0.0f;
  float frame_rate_hz = 0.0f;
  std::uint64_t model_time_frames = 0;
  double pcen_smoothing_constant = 0.0;
  double pcen_gain = 0.0;
  double pcen_bias = 0.0;
  double pcen_power = 0.0;
  double pcen_eps = 0.0;
  double pcen_input_scale = 0.0;
  bool spectral_mean_subtraction = true;
  AudioTailPolicy tail_policy = AudioTailPolicy::Drop;
  float max_input_duration_s = 0.0f;

  friend bool operator==(const PcenSpectrogramConfig&, const PcenSpectrogramConfig&) = default;
};

std::string debug_form(const PcenSpectrogramConfig& config);

namespace preprocess {

struct Letterbox {
  friend bool operator==(Letterbox, Letterbox) = default;
};
struct Resize {
  friend bool operator==(Resize, Resize) = default;
};
struct ResizeMinMax {
  friend bool operator==(ResizeMinMax, ResizeMinMax) = default;
};
struct ResizeCrop {
  friend bool operator==(ResizeCrop, ResizeCrop) = default;
};

struct MelSpectrogram {
  std::uint32_t sample_rate = 0;
  std::uint32_t n_fft = 0;
  std::uint32_t hop_length = 0;
  std::uint32_t n_mels = 0;
  float fmin = 0.0f;
  float fmax = 0.0f;
  float top_db = 0.0f;
  std::string window;
  std::string mel_scale;
  std::string filter_norm;
  bool fill_highfreq = false;

  friend bool operator==(const MelSpectrogram&, const MelSpectrogram&) = default;
};

struct RawAudio {
  std::uint32_t sample_rate = 0;
  std::uint32_t window_samples = 0;
  bool pass_orig_sample_rate = false;

  friend bool operator==(const RawAudio&, const RawAudio&) = default;
};

struct PcenSpectrogram {
  PcenSpectrogramConfig config;

  friend bool operator==(const PcenSpectrogram&, const PcenSpectrogram&) = default;
};

}  // namespace preprocess

// The method without its settings, in declaration order.
enum class PreprocessKind : std::uint8_t {
  Letterbox,
  Resize,
  ResizeMinMax,
  ResizeCrop,
  MelSpectrogram,
  RawAudio,
  PcenSpectrogram,
};

template <>
struct EnumSpellings<PreprocessKind> {
  static constexpr std::array<EnumEntry<PreprocessKind>, 7> entries{{
      {PreprocessKind::Letterbox, "letterbox", "Letterbox"},
      {PreprocessKind::Resize, "resize", "Resize"},
      {PreprocessKind::ResizeMinMax, "resize_min_max", "ResizeMinMax"},
      {PreprocessKind::ResizeCrop, "resize_crop", "ResizeCrop"},
      {PreprocessKind::MelSpectrogram, "mel_spectrogram", "MelSpectrogram"},
      {PreprocessKind::RawAudio, "raw_audio", "RawAudio"},
      {PreprocessKind::PcenSpectrogram, "pcen_spectrogram", "PcenSpectrogram"},
  }};
};

// True for "letterbox", "resize", "resize_min_max" and "resize_crop".
bool is_image_method(PreprocessKind kind);

struct PreprocessMethod {
  // Alternatives in the order of PreprocessKind.
  std::variant<preprocess::Letterbox, preprocess::Resize, preprocess::ResizeMinMax, preprocess::ResizeCrop,
               preprocess::MelSpectrogram, preprocess::RawAudio, preprocess::PcenSpectrogram>
      settings;

  PreprocessKind kind() const { return static_cast<PreprocessKind>(settings.index()); }
  bool is_image() const { return is_image_method(kind()); }
  // The manifest's text, e.g. "mel_spectrogram".
  std::string_view spelling() const { return quorvel::spelling(kind()); }
  // One line, e.g. "RawAudio { sample_rate: 48000, window_samples: 144000, pass_orig_sample_rate: false }".
  std::string debug_form() const;

  // Same variant with equal settings; a NaN setting is never equal.
  friend bool operator==(const PreprocessMethod&, const PreprocessMethod&) = default;
};

}  // namespace quorvel
