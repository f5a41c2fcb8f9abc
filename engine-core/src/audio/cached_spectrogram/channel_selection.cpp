#include "audio/cached_spectrogram/channel_selection.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/cached_spectrogram/min_max_normalise.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/saturating.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kTarget = "quorvel_engine_core::cached_spectrogram";

// Each sample the sum of the channels' samples, added in channel order from 0
// in single precision, divided by the channel count: each block of converted
// channels is added as it comes, and divided once its last channel is. The
// sums are reserved, not filled: channel 0's block, which comes first,
// appends its samples (each 0 + sample, as a sum from 0 is), after the
// block's ask of the stop scope.
Result<std::vector<float>> average_channels(ChannelConversion& channels) {
  if (stop_requested()) return stopped_error();
  const std::size_t last = channels.channel_count() - 1;
  const auto count = static_cast<float>(channels.channel_count());
  std::vector<float> signal = reserved_vector<float>(static_cast<std::size_t>(channels.length()));
  if (auto added = channels.convert({0, channels.channel_count()}, {0, channels.length()},
                                    [&](std::size_t channel, std::uint64_t first, std::span<const float> block) {
                                      const std::span<float> sums = [&] {
                                        if (channel > 0) return std::span(signal).subspan(first, block.size());
                                        assert(signal.size() == first && "a block's channel 0 comes first");
                                        signal.resize(signal.size() + block.size(), 0.0f);
                                        return std::span(signal).subspan(first);
                                      }();
                                      for (std::size_t index = 0; index < block.size(); ++index) {
                                        sums[index] += block[index];
                                      }
                                      if (channel == last) {
                                        for (float& sample : sums) sample /= count;
                                      }
                                    });
      !added) {
    return std::move(added).error();
  }
  return signal;
}

// Channel `channel`, whole.
Result<std::vector<float>> whole_channel(ChannelConversion& channels, std::size_t channel) {
  QUORVEL_TRY(std::vector<std::vector<float>> taken, channels.take({channel, 1}, {0, channels.length()}));
  return std::move(taken.front());
}

float plain_sum(const std::vector<float>& samples) {
  float sum = -0.0f;
  for (const float sample : samples) sum += sample;
  return sum;
}

void report_choice(bool right, std::string left_energy, std::string right_energy) {
  log_event(LogLevel::Info, kTarget, "channel selected",
            {{"stage", "audio.channel_select"},
             {"selected", right ? "right" : "left"},
             {"left_energy", std::move(left_energy)},
             {"right_energy", std::move(right_energy)}});
}

}  // namespace

Result<double> channel_energy(const CachedSpectrogramFrontend& frontend, std::span<const float> samples,
                              std::uint64_t seconds) {
  QUORVEL_TRY(const CachedSpectrogram chunk, frontend.compute_chunk(samples));
  const CachedSpectrogramConfig& config = frontend.config();
  const auto spanned = saturating_cast<std::uint64_t>(
      std::floor(static_cast<double>(config.window_columns) * static_cast<double>(seconds) /
                 static_cast<double>(config.window_duration_s)));
  const std::uint64_t kept = std::min(chunk.columns, spanned);
  std::vector<float> leading;
  leading.reserve(chunk.rows * kept);
  for (std::uint64_t row = 0; row < chunk.rows; ++row) {
    const auto first = chunk.values.begin() + static_cast<std::ptrdiff_t>(row * chunk.columns);
    leading.insert(leading.end(), first, first + static_cast<std::ptrdiff_t>(kept));
  }
  normalise_min_max(leading);
  double energy = -0.0;
  for (const float value : leading) energy += value;
  return energy;
}

Result<std::vector<float>> select_channel(const CachedSpectrogramFrontend& frontend, ChannelConversion& channels) {
  if (channels.channel_count() == 0) return QuorvelEngineError::audio_decode("audio input has no channels");
  const CachedSpectrogramConfig& config = frontend.config();
  if (config.channel_selection == ChannelSelection::Average) return average_channels(channels);
  // Only the left and right channels are compared; the others are never read.
  if (channels.channel_count() == 1) return whole_channel(channels, 0);
  const std::uint64_t rate = config.sample_rate;
  const std::uint64_t seconds =
      std::min(saturating_cast<std::uint64_t>(config.channel_check_seconds), channels.length() / rate);
  bool choose_right = false;
  if (seconds > 0) {
    // Only the compared seconds of both channels are converted for the choice.
    QUORVEL_TRY(const std::vector<std::vector<float>> compared, channels.take({0, 2}, {0, rate * seconds}));
    QUORVEL_TRY(const double left_energy, channel_energy(frontend, compared[0], seconds));
    QUORVEL_TRY(const double right_energy, channel_energy(frontend, compared[1], seconds));
    // The quieter channel, disregarding a silent one; left on a tie.
    choose_right = (left_energy == 0.0 && right_energy > 0.0) ||
                   (right_energy < left_energy && (left_energy <= 0.0 || right_energy != 0.0));
    report_choice(choose_right, display_float(left_energy), display_float(right_energy));
  } else {
    // Shorter than one second: only a silent left channel gives way.
    QUORVEL_TRY(std::vector<std::vector<float>> both, channels.take({0, 2}, {0, channels.length()}));
    const float left_sum = plain_sum(both[0]);
    const float right_sum = plain_sum(both[1]);
    choose_right = left_sum == 0.0f && right_sum != 0.0f;
    report_choice(choose_right, display_float(left_sum), display_float(right_sum));
    return std::move(both[choose_right ? 1 : 0]);
  }
  return whole_channel(channels, choose_right ? 1 : 0);
}

}  // namespace quorvel::audio
