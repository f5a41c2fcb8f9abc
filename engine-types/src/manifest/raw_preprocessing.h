// RawPreprocessing: the [preprocessing] table as read, one optional field per
// key (only `method` is required); judged later by the preprocessing rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/toml_schema_fwd.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

// Settings of image and audio methods share this one record, so a filled field does not show that
// it suits `method`. An empty optional means the key was not given; a given value that equals a
// default still counts as given.
struct RawPreprocessing {
  std::string method;
  std::optional<UnsignedPair> input_size;
  std::optional<std::string> layout;
  std::optional<std::string> normalization;
  std::optional<float> pad_value;
  std::optional<std::string> channel_order;
  std::optional<std::string> interpolation;
  // Three states: unset, false and true. Testing the optional itself asks whether the key was
  // given, so `if (raw.pre_crop_square)` also holds when the value is false.
  std::optional<bool> pre_crop_square;
  std::optional<UnsignedPair> resize_size;
  std::optional<std::string> resize_mode;
  std::optional<bool> center_crop;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> n_fft;
  // Zero fits this type. segment_size_refusal divides by a hop_length, so zero must be ruled out
  // before settings are built from this record.
  std::optional<std::uint32_t> hop_length;
  std::optional<std::uint32_t> n_mels;
  std::optional<float> fmin;
  std::optional<float> fmax;
  std::optional<float> top_db;
  std::optional<std::string> window;
  std::optional<std::string> mel_scale;
  std::optional<std::string> filter_norm;
  std::optional<std::uint32_t> window_samples;
  std::optional<bool> pass_orig_sample_rate;
  std::optional<bool> fill_highfreq;
  std::optional<std::string> resampler;
  std::optional<bool> center;
  std::optional<std::uint32_t> power;
  std::optional<std::uint64_t> spec_height;
  std::optional<float> resize_factor;
  std::optional<std::string> resize_interpolation;
  std::optional<float> frame_rate_hz;
  std::optional<std::uint64_t> model_time_frames;
  std::optional<double> pcen_smoothing_constant;
  std::optional<double> pcen_gain;
  std::optional<double> pcen_bias;
  std::optional<double> pcen_power;
  std::optional<double> pcen_eps;
  std::optional<double> pcen_input_scale;
  std::optional<bool> spectral_mean_subtraction;
  std::optional<std::string> tail_policy;
  std::optional<float> max_input_duration_s;

  // Compares member by member, so an unset key differs from one set to its default, and a NaN in a
  // float field makes a record unequal even to itself.
  friend bool operator==(const RawPreprocessing&, const RawPreprocessing&) = default;
};

namespace toml_schema {
// "struct RawPreprocessing"; the array form must reach positions 0 to 3 and
// 11 to 21.
const RecordSchema<RawPreprocessing>& raw_preprocessing_schema();
}  // namespace toml_schema

}  // namespace quorvel
