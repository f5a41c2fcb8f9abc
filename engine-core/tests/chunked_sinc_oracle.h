// The windowed-sinc resampler as first written, kept as the tests' oracle: a
// channel fed chunk by chunk (full chunks of 1024 frames, the rest padded
// with zeros, then an empty flush chunk) through a history of input frames,
// each output the input interpolated at its position j * S / T - 256 with all
// 512 taps of all four table positions around its fraction. It shares only
// the tabulated sinc and the cubic weights with the engine's resampler, which
// computes the kept outputs directly, a phase and a tile at a time, skipping
// zeros and single table positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "audio/resample/sinc_table.h"

namespace quorvel::testing {

class ChunkedSincOracle {
 public:
  static constexpr std::size_t kChunkFrames = 1024;

  ChunkedSincOracle(std::uint32_t input_rate, std::uint32_t output_rate)
      : input_step_(input_rate / std::gcd(input_rate, output_rate)),
        output_step_(output_rate / std::gcd(input_rate, output_rate)),
        table_(0.95 * std::min(1.0, static_cast<double>(output_rate) / static_cast<double>(input_rate))),
        history_(static_cast<std::size_t>(audio::kSincTaps - 1), 0.0f),
        history_start_(-(audio::kSincTaps - 1)) {}

  // The first round(n * T / S) outputs of `channel`, or fewer when the fed
  // chunks produce fewer.
  std::vector<float> convert(std::span<const float> channel) {
    const double ratio = static_cast<double>(output_step_) / static_cast<double>(input_step_);
    const auto kept = static_cast<std::size_t>(std::round(static_cast<double>(channel.size()) * ratio));
    std::vector<float> output;
    output.reserve(kept);
    for (std::size_t start = 0; start < channel.size(); start += kChunkFrames) {
      process_partial(channel.subspan(start, std::min(kChunkFrames, channel.size() - start)), kept, output);
    }
    process_partial({}, kept, output);
    return output;
  }

 private:
  // Feeds up to kChunkFrames frames, a partial chunk padded with zeros, and
  // appends the outputs whose position the input now reaches, up to `kept`
  // (outputs past them are dropped anyway).
  void process_partial(std::span<const float> chunk, std::size_t kept, std::vector<float>& output) {
    const std::size_t used = std::min(chunk.size(), kChunkFrames);
    history_.insert(history_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(used));
    history_.resize(history_.size() + (kChunkFrames - used), 0.0f);
    received_ += static_cast<std::int64_t>(kChunkFrames);

    const auto whole_step = static_cast<std::int64_t>(input_step_ / output_step_);
    const std::uint64_t fraction_step = input_step_ % output_step_;
    while (position_ < received_ && output.size() < kept) {
      output.push_back(interpolate(position_ - (audio::kSincTaps - 1), remainder_));
      position_ += whole_step;
      remainder_ += fraction_step;
      if (remainder_ >= output_step_) {
        remainder_ -= output_step_;
        ++position_;
      }
    }
    // Keep what the next output's taps still read.
    const std::int64_t keep_from = std::min(position_ - (audio::kSincTaps - 1), received_);
    if (keep_from > history_start_) {
      history_.erase(history_.begin(), history_.begin() + (keep_from - history_start_));
      history_start_ = keep_from;
    }
  }

  // The taps summed for each of the four table positions, in single
  // precision in tap order, then weighted in double precision.
  float interpolate(std::int64_t first_tap, std::uint64_t remainder) const {
    const audio::SincPhase phase = audio::sinc_phase(remainder, output_step_);
    const float* input = history_.data() + (first_tap - history_start_);
    const float* column = table_.taps() + phase.step;  // position step - 1 sits at index step
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::int64_t tap = 0; tap < audio::kSincTaps; ++tap, column += audio::kSincPositions) {
      for (int corner = 0; corner < 4; ++corner) sums[corner] += input[tap] * column[corner];
    }
    double value = 0.0;
    for (int corner = 0; corner < 4; ++corner) value += phase.weights[corner] * sums[corner];
    return static_cast<float>(value);
  }

  std::uint64_t input_step_;   // S / gcd(S, T)
  std::uint64_t output_step_;  // T / gcd(S, T)
  audio::SincTable table_;
  std::vector<float> history_;  // input from absolute index history_start_ on
  std::int64_t history_start_;
  std::int64_t received_ = 0;
  // Next output's position j * S / T as a whole part and a remainder over T / g.
  std::int64_t position_ = 0;
  std::uint64_t remainder_ = 0;
};

}  // namespace quorvel::testing
