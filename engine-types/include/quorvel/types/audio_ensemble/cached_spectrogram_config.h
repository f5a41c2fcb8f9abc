// The settings of a cached-spectrogram front-end: the [frontend] table of
// ensemble.toml, and the auxiliary model's [auxiliary.frontend].
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// How a multi-channel recording becomes one signal.
enum class ChannelSelection : std::uint8_t {
  Average,
  LowerSpectrogramEnergy,
};

// What happens to a window that covers too few real columns.
enum class ShortWindowPolicy : std::uint8_t {
  Stop,
  Skip,
};

struct CachedSpectrogramConfig {
  std::uint32_t sample_rate = 0;
  std::uint64_t n_fft = 0;
  std::uint64_t win_length = 0;
  std::uint64_t hop_length = 0;
  std::uint64_t filter_rows = 0;
  std::uint64_t filter_columns = 0;
  std::uint64_t chunk_samples = 0;
  std::uint64_t chunk_columns = 0;
  float window_duration_s = 0;
  std::uint64_t window_columns = 0;
  std::uint64_t min_coverage_columns = 0;
  float audio_power = 0;
  ChannelSelection channel_selection = ChannelSelection::Average;
  float channel_check_seconds = 0;
  ShortWindowPolicy short_window = ShortWindowPolicy::Stop;
  std::string window_file;  // relative to the directory of ensemble.toml
  std::string window_sha256;
  std::string filterbank_file;  // relative to the directory of ensemble.toml
  std::string filterbank_sha256;

  friend bool operator==(const CachedSpectrogramConfig&, const CachedSpectrogramConfig&) = default;
};

}  // namespace quorvel
