/*
 * Checks the settings of a cached spectrogram front-end and returns the first refusal, with texts
 * built from the caller's prefix. validate_frontend tests zeros and the relations between fields,
 * hands over to validate_frontend_sizes for the upper bounds, then goes on to durations, coverage
 * and the two asset files. That order matters: the size check divides by hop_length and relies on
 * filter_columns being tied to n_fft already. A file field is checked as text only; nothing is
 * opened or hashed here.
 */
#include "quorvel/types/audio_ensemble/frontend_validation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel/types/audio_ensemble/field_checks.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio_ensemble {
namespace {

// "{prefix}.{rest}", the way every front-end text begins.
std::string under(std::string_view prefix, std::string_view rest) {
  std::string text(prefix);
  text += '.';
  text += rest;
  return text;
}

// The sizes the front-end's buffers grow with, within their bounds; win_length
// and filter_columns follow n_fft. The cached spectrogram spans the recording:
// what a second of it adds is bounded. Precondition: hop_length > 0.
Result<void> validate_frontend_sizes(const CachedSpectrogramConfig& config, std::string_view prefix) {
  // The labels are named locals so that they outlive the whole validate_bounds call, even if an
  // entry holds only a view of its text.
  const std::string sample_rate = under(prefix, "sample_rate");
  const std::string n_fft = under(prefix, "n_fft");
  const std::string hop_length = under(prefix, "hop_length");
  const std::string filter_rows = under(prefix, "filter_rows");
  const std::string chunk_samples = under(prefix, "chunk_samples");
  const std::string chunk_columns = under(prefix, "chunk_columns");
  const std::string window_columns = under(prefix, "window_columns");
  const std::string chunk_values = under(prefix, "chunk_columns × the larger of filter_columns and filter_rows");
  const std::string values_per_second = under(prefix, "filter_rows × sample_rate / hop_length");
  // The products saturate, so one too large for its type sticks at the maximum instead of wrapping
  // to a small number that would pass. For the last entry, 128 rows at a sample rate of 32000 with
  // a hop of 320 give 128 × 32000 / 320 = 12800 values per second.
  return validate_bounds({
      {sample_rate, config.sample_rate, size_bounds::kSampleRate},
      {n_fft, config.n_fft, size_bounds::kFftSize},
      {hop_length, config.hop_length, size_bounds::kFftSize},
      {filter_rows, config.filter_rows, size_bounds::kFrequencyRows},
      {chunk_samples, config.chunk_samples, size_bounds::kSegmentSamples},
      {chunk_columns, config.chunk_columns, size_bounds::kTimeFrames},
      {window_columns, config.window_columns, size_bounds::kTimeFrames},
      {chunk_values, saturating_multiply(config.chunk_columns, std::max(config.filter_columns, config.filter_rows)),
       size_bounds::kSpectrogramValues},
      {values_per_second,
       saturating_multiply<std::uint64_t>(config.filter_rows, config.sample_rate) / config.hop_length,
       size_bounds::kSpectrogramValuesPerSecond},
  });
}

}  // namespace

Result<void> validate_frontend(const CachedSpectrogramConfig& config, std::string_view prefix) {
  if (config.sample_rate == 0) return invalid(under(prefix, "sample_rate must be greater than 0"));
  if (config.n_fft < 2) return invalid(under(prefix, "n_fft must be at least 2"));
  if (config.win_length == 0 || config.win_length > config.n_fft) {
    return invalid(under(prefix, "win_length must be in 1..=n_fft"));
  }
  if (config.hop_length == 0) return invalid(under(prefix, "hop_length must be greater than 0"));
  // A real-input transform of n_fft samples has n_fft / 2 + 1 distinct bins, so an n_fft of 1024
  // needs 513 filter columns.
  if (config.filter_rows == 0 || config.filter_columns != config.n_fft / 2 + 1) {
    return invalid(under(prefix, "filter_columns must equal n_fft / 2 + 1 and filter_rows must be positive"));
  }
  // A chunk shorter than n_fft could not fill a single transform.
  if (config.chunk_samples < config.n_fft || config.chunk_columns == 0) {
    return invalid(under(prefix, "chunk_samples must be >= n_fft and chunk_columns must be positive"));
  }
  if (auto checked = validate_frontend_sizes(config, prefix); !checked) return checked;
  if (auto checked = validate_finite_positive(config.window_duration_s, under(prefix, "window_duration_s")); !checked) {
    return checked;
  }
  // Coverage may ask for the full window but not for more, since no window could then meet it.
  if (config.window_columns == 0 || config.min_coverage_columns == 0 ||
      config.min_coverage_columns > config.window_columns) {
    return invalid(
        under(prefix, "window_columns must be positive and min_coverage_columns must be in 1..=window_columns"));
  }
  if (auto checked = validate_finite_positive(config.audio_power, under(prefix, "audio_power")); !checked) {
    return checked;
  }
  if (auto checked = validate_finite_positive(config.channel_check_seconds, under(prefix, "channel_check_seconds"));
      !checked) {
    return checked;
  }
  // The finite check above is needed first: infinity equals its own truncation and would pass
  // here. A value of 2.0 passes; 1.5 truncates to 1 and is refused.
  if (config.channel_check_seconds != std::trunc(config.channel_check_seconds)) {
    return invalid(under(prefix, "channel_check_seconds must be a whole number of seconds"));
  }
  if (auto checked = validate_relative_file(config.window_file, under(prefix, "window_file")); !checked) {
    return checked;
  }
  if (auto checked = validate_sha256(config.window_sha256, under(prefix, "window_sha256")); !checked) {
    return checked;
  }
  if (auto checked = validate_relative_file(config.filterbank_file, under(prefix, "filterbank_file")); !checked) {
    return checked;
  }
  return validate_sha256(config.filterbank_sha256, under(prefix, "filterbank_sha256"));
}

}  // namespace quorvel::audio_ensemble
