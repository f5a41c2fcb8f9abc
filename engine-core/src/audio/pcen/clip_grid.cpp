/*
 * Maps clips of a fixed length at the model rate onto sample ranges of a recording at its own
 * rate. Clip k starts at k × clip_samples_ × source_rate / model_rate_, rounded once in 128-bit
 * integers, so rounding errors do not add up from clip to clip. The clip count inverts that
 * boundary formula, and the analysed duration reads the boundary after the last clip. The zero
 * checks in source_clip_ratio protect the divisions of the other methods.
 */
#include "quorvel/audio/pcen/clip_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::audio {
namespace {

constexpr Uint128 kUint64Limit = Uint128{1} << 64;
constexpr Uint128 kUint128Max = ~Uint128{0};

QuorvelEngineError grid_error(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

}  // namespace

// Comparing the remainder with what is left to the denominator avoids doubling it, which could
// overflow. 5 / 2 is a tie with an even quotient and stays 2; 7 / 2 is a tie with an odd one and
// becomes 4.
Result<Uint128> round_rational_ties_even(Uint128 numerator, Uint128 denominator) {
  if (denominator == 0) return grid_error("rational rounding denominator must be positive");
  const Uint128 quotient = numerator / denominator;
  const Uint128 remainder = numerator % denominator;
  const Uint128 rest = denominator - remainder;
  const bool round_up = rest < remainder || (rest == remainder && quotient % 2 == 1);
  if (!round_up) return quotient;
  if (quotient == kUint128Max) return grid_error("rational rounding overflowed u128");
  return quotient + 1;
}

Result<std::pair<Uint128, Uint128>> PcenClipGrid::source_clip_ratio(std::uint32_t source_rate) const {
  if (source_rate == 0 || model_rate_ == 0) {
    return grid_error("PCEN sample rates must be positive, got source " + std::to_string(source_rate) + " and model " +
                      std::to_string(model_rate_));
  }
  if (clip_samples_ == 0) return grid_error("PCEN clip sample count must be positive");
  return std::pair{Uint128{clip_samples_} * source_rate, Uint128{model_rate_}};
}

// With 100 samples per clip at 32000 Hz and a 44100 Hz source, a clip spans 137.8125 samples, so
// boundaries 1, 2 and 3 are 138, 276 and 413.
Result<std::uint64_t> PcenClipGrid::source_clip_boundary(std::uint64_t clip, std::uint32_t source_rate) const {
  QUORVEL_TRY(const auto ratio, source_clip_ratio(source_rate));
  const auto [numerator, denominator] = ratio;
  Uint128 product = 0;
  if (__builtin_mul_overflow(Uint128{clip}, numerator, &product)) {
    return grid_error("PCEN source clip boundary overflowed u128");
  }
  QUORVEL_TRY(const Uint128 boundary, round_rational_ties_even(product, denominator));
  if (boundary >= kUint64Limit) return grid_error("PCEN source clip boundary overflowed usize");
  return static_cast<std::uint64_t>(boundary);
}

Result<std::pair<std::uint64_t, std::uint64_t>> PcenClipGrid::source_clip_range(std::uint64_t clip,
                                                                                std::uint32_t source_rate) const {
  // The end is the boundary of clip + 1, which would wrap to 0 for the largest index.
  if (clip == std::numeric_limits<std::uint64_t>::max()) return grid_error("PCEN source clip index overflowed usize");
  QUORVEL_TRY(const std::uint64_t begin, source_clip_boundary(clip, source_rate));
  QUORVEL_TRY(const std::uint64_t end, source_clip_boundary(clip + 1, source_rate));
  return std::pair{begin, end};
}

Result<std::uint64_t> PcenClipGrid::complete_source_clip_count(std::uint64_t source_samples,
                                                               std::uint32_t source_rate) const {
  QUORVEL_TRY(const auto ratio, source_clip_ratio(source_rate));
  const auto [numerator, denominator] = ratio;
  const Uint128 samples = source_samples;
  // The largest k with b(k) <= samples under ties-to-even rounding.
  Uint128 limit = 0;
  if (__builtin_mul_overflow(2 * samples + 1, denominator, &limit)) {
    return grid_error("PCEN complete source clip limit overflowed u128");
  }
  if (numerator >= Uint128{1} << 127) return grid_error("PCEN complete source clip divisor overflowed u128");
  // b(k) <= samples means 2 × k × numerator <= (2 × samples + 1) × denominator. A tie above an odd
  // sample count rounds up past it, so 1 is subtracted to exclude equality. At 5 / 2 samples per
  // clip, 7 samples give (30 - 1) / 10 = 2 clips, since b(3) rounds 7.5 to 8.
  Uint128 count = (limit - samples % 2) / (2 * numerator);
  if (numerator < denominator) {
    // Clips shorter than one source sample: the first empty clip ends the run.
    const Uint128 step = 2 * (denominator - numerator);
    Uint128 first_empty = denominator / step;
    // On an exact tie an odd boundary rounds down, which makes the clip before it empty. For a
    // ratio of 5 / 6, first_empty drops from 3 to 2, as b(2) and b(3) are both 2.
    if (denominator % step == 0 && first_empty % 2 == 1) --first_empty;
    count = std::min(count, first_empty);
  }
  if (count >= kUint64Limit) return grid_error("PCEN complete source clip count overflowed usize");
  return static_cast<std::uint64_t>(count);
}

Result<float> PcenClipGrid::analyzed_source_duration_s(std::uint64_t clips, std::uint32_t source_rate,
                                                       float decoded_duration_s) const {
  if (!std::isfinite(decoded_duration_s) || decoded_duration_s < 0.0f) {
    return grid_error("PCEN decoded duration must be finite and nonnegative, got " + display_float(decoded_duration_s));
  }
  QUORVEL_TRY(const std::uint64_t end, source_clip_boundary(clips, source_rate));
  if (clips == 0) return 0.0f;
  // The division is done in double because a float cannot hold every sample count above 2^24
  // exactly.
  const auto covered = static_cast<float>(static_cast<double>(end) / static_cast<double>(source_rate));
  return std::min(covered, decoded_duration_s);
}

}  // namespace quorvel::audio
