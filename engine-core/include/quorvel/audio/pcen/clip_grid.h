// The exact rational grid that cuts a recording into whole fixed-length clips
// in its own sample rate: clip k covers the source samples [b(k), b(k+1)) with
// b(k) = k × N / D rounded to the nearest integer, ties to even, where
// N = clip_samples × source rate and D = model rate.
#pragma once

#include <cstdint>
#include <utility>

#include "quorvel/types/result.h"

namespace quorvel::audio {

__extension__ typedef unsigned __int128 Uint128;

// P / D rounded to the nearest integer, ties to the even neighbour. Fails with
// "Audio preprocessing error: {}" for D = 0 or when q + 1 overflows.
Result<Uint128> round_rational_ties_even(Uint128 numerator, Uint128 denominator);

class PcenClipGrid {
 public:
  PcenClipGrid(std::uint64_t clip_samples, std::uint32_t model_rate)
      : clip_samples_(clip_samples), model_rate_(model_rate) {}

  // (N, D). Fails for a zero rate or a zero clip length.
  Result<std::pair<Uint128, Uint128>> source_clip_ratio(std::uint32_t source_rate) const;
  // b(k).
  Result<std::uint64_t> source_clip_boundary(std::uint64_t clip, std::uint32_t source_rate) const;
  // [b(k), b(k+1)).
  Result<std::pair<std::uint64_t, std::uint64_t>> source_clip_range(std::uint64_t clip,
                                                                    std::uint32_t source_rate) const;
  // The number of leading clips that are not empty and end within
  // `source_samples`, in closed form.
  Result<std::uint64_t> complete_source_clip_count(std::uint64_t source_samples, std::uint32_t source_rate) const;
  // The seconds the first `clips` clips cover, at most `decoded_duration_s`.
  Result<float> analyzed_source_duration_s(std::uint64_t clips, std::uint32_t source_rate,
                                           float decoded_duration_s) const;

 private:
  std::uint64_t clip_samples_;
  std::uint32_t model_rate_;
};

// Every failure above is an "Audio preprocessing error: {}".

}  // namespace quorvel::audio
