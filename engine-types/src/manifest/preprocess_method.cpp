/*
 * Renders preprocessing methods as debug text and tells image methods from audio ones.
 * PreprocessMethod::debug_form passes method_debug_form a generic lambda, which resolves at
 * compile time to the settings_debug_form overload for the given settings type. The field calls
 * fix the names and order in the output, so a new setting has to be added to its chain by hand.
 */
#include "quorvel/types/manifest/preprocess_method.h"

#include <type_traits>

#include "quorvel/types/manifest/debug_form.h"

namespace quorvel {
namespace {

// window, mel_scale and filter_norm go to the builder as views of the strings in the struct; mel
// outlives the whole chain, so the views stay valid until finish returns.
std::string settings_debug_form(const preprocess::MelSpectrogram& mel) {
  return DebugStruct("MelSpectrogram")
      .field("sample_rate", mel.sample_rate)
      .field("n_fft", mel.n_fft)
      .field("hop_length", mel.hop_length)
      .field("n_mels", mel.n_mels)
      .field("fmin", mel.fmin)
      .field("fmax", mel.fmax)
      .field("top_db", mel.top_db)
      .field("window", std::string_view(mel.window))
      .field("mel_scale", std::string_view(mel.mel_scale))
      .field("filter_norm", std::string_view(mel.filter_norm))
      .field("fill_highfreq", mel.fill_highfreq)
      .finish();
}

std::string settings_debug_form(const preprocess::RawAudio& raw) {
  return DebugStruct("RawAudio")
      .field("sample_rate", raw.sample_rate)
      .field("window_samples", raw.window_samples)
      .field("pass_orig_sample_rate", raw.pass_orig_sample_rate)
      .finish();
}

std::string settings_debug_form(const preprocess::PcenSpectrogram& pcen) {
  return "PcenSpectrogram(" + debug_form(pcen.config) + ")";
}

}  // namespace

bool is_image_method(PreprocessKind kind) {
  // Lists the kinds one by one with no default label, so a compiler that warns about unhandled
  // enumerators points here when a PreprocessKind is added. The final return answers false for a
  // value that matches no case.
  switch (kind) {
    case PreprocessKind::Letterbox:
    case PreprocessKind::Resize:
    case PreprocessKind::ResizeMinMax:
    case PreprocessKind::ResizeCrop: return true;
    case PreprocessKind::MelSpectrogram:
    case PreprocessKind::RawAudio:
    case PreprocessKind::PcenSpectrogram: return false;
  }
  return false;
}

std::string debug_form(const PcenSpectrogramConfig& config) {
  return DebugStruct("PcenSpectrogramConfig")
      .field("sample_rate", config.sample_rate)
      .field("resampler", config.resampler)
      .field("n_fft", config.n_fft)
      .field("hop_length", config.hop_length)
      .field("center", config.center)
      .field("fmin", config.fmin)
      .field("fmax", config.fmax)
      .field("spec_height", config.spec_height)
      .field("resize_factor", config.resize_factor)
      .field("frame_rate_hz", config.frame_rate_hz)
      .field("model_time_frames", config.model_time_frames)
      .field("pcen_smoothing_constant", config.pcen_smoothing_constant)
      .field("pcen_gain", config.pcen_gain)
      .field("pcen_bias", config.pcen_bias)
      .field("pcen_power", config.pcen_power)
      .field("pcen_eps", config.pcen_eps)
      .field("pcen_input_scale", config.pcen_input_scale)
      .field("spectral_mean_subtraction", config.spectral_mean_subtraction)
      .field("tail_policy", config.tail_policy)
      .field("max_input_duration_s", config.max_input_duration_s)
      .finish();
}

// Overloads for further settings types have to be declared above this point: they sit in an
// unnamed namespace of quorvel, which argument-dependent lookup for a preprocess type does not
// search.
std::string PreprocessMethod::debug_form() const {
  return method_debug_form(*this, [](const auto& settings) { return settings_debug_form(settings); });
}

}  // namespace quorvel
