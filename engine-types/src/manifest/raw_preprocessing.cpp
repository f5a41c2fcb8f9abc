/*
 * Declares how the [preprocessing] table is read into RawPreprocessing. Image keys and audio keys
 * sit in one list and method is the one required key, so the schema settles key names and value
 * types but not which keys belong together. That is left to apply_preprocessing_rules,
 * apply_interpolation_rule and apply_resize_crop_rules, which take the resulting record. An absent
 * key stays an empty optional for them to see.
 */
#include "raw_preprocessing.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

// The array form goes by position, counted from 0 in list order. The last needed entry is
// window_samples at 21, so an array must hold at least 22 elements. One that stops after 12 has
// sample_rate but no n_fft and does not read. The entries from pad_value to center_crop, at 4 to
// 10, lie between needed ones, so an array cannot leave them out; those from pass_orig_sample_rate
// on can be left off the end.
const RecordSchema<RawPreprocessing>& raw_preprocessing_schema() {
  using P = RawPreprocessing;
  // Each reader has to suit the type of its member. The pcen_* numbers are read as float64 and the
  // other fractional ones as float32; spec_height and model_time_frames are unsigned64 and the
  // other counts unsigned32. A key added in the middle would shift the later array positions, so a
  // new one belongs at the end.
  static const Immortal<RecordSchema<P>> schema{
      RecordSchema<P>{"RawPreprocessing",
                      {
                          required("method", &P::method, text()),
                          optional("input_size", &P::input_size, unsigned32_pair()).needed_in_array(),
                          optional("layout", &P::layout, text()).needed_in_array(),
                          optional("normalization", &P::normalization, text()).needed_in_array(),
                          optional("pad_value", &P::pad_value, float32()),
                          optional("channel_order", &P::channel_order, text()),
                          optional("interpolation", &P::interpolation, text()),
                          optional("pre_crop_square", &P::pre_crop_square, boolean()),
                          optional("resize_size", &P::resize_size, unsigned32_pair()),
                          optional("resize_mode", &P::resize_mode, text()),
                          optional("center_crop", &P::center_crop, boolean()),
                          optional("sample_rate", &P::sample_rate, unsigned32()).needed_in_array(),
                          optional("n_fft", &P::n_fft, unsigned32()).needed_in_array(),
                          optional("hop_length", &P::hop_length, unsigned32()).needed_in_array(),
                          optional("n_mels", &P::n_mels, unsigned32()).needed_in_array(),
                          optional("fmin", &P::fmin, float32()).needed_in_array(),
                          optional("fmax", &P::fmax, float32()).needed_in_array(),
                          optional("top_db", &P::top_db, float32()).needed_in_array(),
                          optional("window", &P::window, text()).needed_in_array(),
                          optional("mel_scale", &P::mel_scale, text()).needed_in_array(),
                          optional("filter_norm", &P::filter_norm, text()).needed_in_array(),
                          optional("window_samples", &P::window_samples, unsigned32()).needed_in_array(),
                          optional("pass_orig_sample_rate", &P::pass_orig_sample_rate, boolean()),
                          optional("fill_highfreq", &P::fill_highfreq, boolean()),
                          optional("resampler", &P::resampler, text()),
                          optional("center", &P::center, boolean()),
                          optional("power", &P::power, unsigned32()),
                          optional("spec_height", &P::spec_height, unsigned64()),
                          optional("resize_factor", &P::resize_factor, float32()),
                          optional("resize_interpolation", &P::resize_interpolation, text()),
                          optional("frame_rate_hz", &P::frame_rate_hz, float32()),
                          optional("model_time_frames", &P::model_time_frames, unsigned64()),
                          optional("pcen_smoothing_constant", &P::pcen_smoothing_constant, float64()),
                          optional("pcen_gain", &P::pcen_gain, float64()),
                          optional("pcen_bias", &P::pcen_bias, float64()),
                          optional("pcen_power", &P::pcen_power, float64()),
                          optional("pcen_eps", &P::pcen_eps, float64()),
                          optional("pcen_input_scale", &P::pcen_input_scale, float64()),
                          optional("spectral_mean_subtraction", &P::spectral_mean_subtraction, boolean()),
                          optional("tail_policy", &P::tail_policy, text()),
                          optional("max_input_duration_s", &P::max_input_duration_s, float32()),
                      }}};
  return *schema;
}

}  // namespace quorvel::toml_schema
