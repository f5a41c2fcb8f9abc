// The windowed sinc of the sinc resampler, tabulated once per cutoff, and
// where an output sample reads it.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::audio {

inline constexpr std::int64_t kSincTaps = 512;
inline constexpr std::int64_t kSincHalfTaps = kSincTaps / 2;
inline constexpr std::int64_t kSincOversampling = 256;
// Cubic interpolation reads table positions s - 1 .. s + 2 for s in
// 0 .. kSincOversampling - 1, so each tap holds positions -1 .. kSincOversampling + 1.
inline constexpr std::int64_t kSincPositions = kSincOversampling + 3;

// taps()[m * kSincPositions + (s + 1)] is the kernel at table position s (a
// step of 1 / kSincOversampling) for tap m of 0 .. kSincTaps - 1, where tap m
// reads the input kSincHalfTaps - 1 - m samples before the interpolation
// point's whole part. Scaled so that the taps of one position sum to about 1.
// Immutable; shared by every channel and thread converting at its cutoff.
class SincTable {
 public:
  // `cutoff` is a fraction of the input Nyquist frequency.
  explicit SincTable(double cutoff);

  const float* taps() const { return taps_.data(); }

  // At least the largest sum of |tap| over the taps of one position: a sum of
  // products with samples no larger than s in magnitude stays below
  // s × gain_bound() × (1 + 2^-24)^kSincTaps.
  double gain_bound() const { return gain_bound_; }

 private:
  std::vector<float> taps_;
  double gain_bound_ = 0.0;
};

// Where an output sample reads the table: the fraction remainder /
// output_step of its input position, as a table step and the cubic weights of
// positions step - 1 .. step + 2.
struct SincPhase {
  std::int64_t step = 0;
  double weights[4] = {};
  // The fraction falls exactly on a table position: the weights are -0, 1,
  // +0, -0, and the output is the sum of position `step` alone whenever the
  // other three sums are finite.
  bool on_position = false;
};

// Precondition: remainder < output_step.
SincPhase sinc_phase(std::uint64_t remainder, std::uint64_t output_step);

}  // namespace quorvel::audio
