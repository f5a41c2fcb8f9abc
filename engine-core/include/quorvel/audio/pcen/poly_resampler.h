// A polyphase FIR resampler that computes what SciPy's resample_poly computes
// with its default Kaiser window (beta 5) and zero padding, step for step in
// the same precision, so that its output matches bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// A windowed-sinc low-pass filter of `numtaps` taps with `cutoff` as a
// fraction of the Nyquist frequency, designed in double precision, normalised
// to unit gain at zero frequency and rounded to single precision. Fails with
// stopped_error() when this thread's stop scope asks to stop (stop_scope.h).
Result<std::vector<float>> firwin_kaiser(std::uint64_t numtaps, double cutoff);

// The largest of up and down (the rates divided by their greatest common
// divisor) that the resampler designs a filter for: its filter has
// 20 × that + 1 taps, so any pair of rates up to this many Hz is accepted.
inline constexpr std::uint64_t kMaxPolyphaseRate = std::uint64_t{1} << 19;

// The filter for one pair of rates, designed once and applied to any number
// of signals. Immutable; safe to share between threads.
class PolyphaseResampler {
 public:
  // Fails with "Failed to resample audio: {}" for a zero rate, or when the
  // filter would need more than 20 × kMaxPolyphaseRate + 1 taps; with
  // stopped_error() when this thread's stop scope asks to stop.
  static Result<PolyphaseResampler> design(std::uint32_t source_rate, std::uint32_t target_rate);

  // ceil(n × up / down) samples at the target rate; each output sample sums
  // its filter products in single precision in ascending input order. Asks
  // this thread's stop scope between blocks of outputs: stopped_error().
  Result<std::vector<float>> apply(std::span<const float> samples) const;

 private:
  PolyphaseResampler(std::uint64_t up, std::uint64_t down, std::vector<float> taps)
      : up_(up), down_(down), taps_(std::move(taps)) {}

  std::uint64_t up_;
  std::uint64_t down_;
  std::vector<float> taps_;  // already multiplied by up; empty for equal rates
};

// Designs the filter for the two rates and applies it to `samples`.
Result<std::vector<float>> scipy_resample_poly(std::span<const float> samples, std::uint32_t source_rate,
                                               std::uint32_t target_rate);

}  // namespace quorvel::audio
