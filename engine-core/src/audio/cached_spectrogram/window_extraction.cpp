#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "audio/cached_spectrogram/min_max_normalise.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

// The spectrogram columns a window covers, and where they land in it.
struct WindowPlacement {
  std::int64_t first = 0;      // first column of the window, before the recording when negative
  std::uint64_t source = 0;    // first covered spectrogram column
  std::uint64_t coverage = 0;  // covered spectrogram columns
  std::uint64_t shift = 0;     // window columns in front of the covered ones
};

WindowPlacement place_window(float start_s, float window_duration_s, double columns_per_second,
                             std::uint64_t spectrogram_columns) {
  const auto first = saturating_cast<std::int64_t>(columns_per_second * start_s);
  const auto last = saturating_cast<std::int64_t>(
      (static_cast<double>(start_s) + static_cast<double>(window_duration_s)) * columns_per_second);
  const auto begin = static_cast<std::uint64_t>(std::max<std::int64_t>(first, 0));
  const std::uint64_t end = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(last, 0)), spectrogram_columns);
  // -first without overflowing at the lowest 64-bit value.
  const std::uint64_t shift = first < 0 ? static_cast<std::uint64_t>(-(first + 1)) + 1 : 0;
  return {first, begin, end > begin ? end - begin : 0, shift};
}

}  // namespace

Result<SpectrogramWindowBatch> CachedSpectrogramFrontend::extract_windows(const CachedSpectrogram& spectrogram,
                                                                          std::span<const float> start_times) const {
  const std::uint64_t rows = config_.filter_rows;
  const std::uint64_t window_columns = config_.window_columns;
  if (spectrogram.rows != rows) {
    return QuorvelEngineError::audio_preprocess("cached spectrogram has " + std::to_string(spectrogram.rows) +
                                                " rows, expected " + std::to_string(rows));
  }
  std::uint64_t window_size = 0;
  if (__builtin_mul_overflow(rows, window_columns, &window_size)) {
    return QuorvelEngineError::audio_preprocess("spectrogram window dimensions overflowed usize");
  }
  SpectrogramWindowBatch batch;
  batch.rows = rows;
  batch.window_columns = window_columns;
  const double columns_per_second =
      static_cast<double>(window_columns) / static_cast<double>(config_.window_duration_s);
  std::vector<float> window(window_size);
  for (const float start_s : start_times) {
    const WindowPlacement placement =
        place_window(start_s, config_.window_duration_s, columns_per_second, spectrogram.columns);
    if (placement.coverage < config_.min_coverage_columns) {
      // A lead window that starts before the recording is only skipped.
      if (config_.short_window == ShortWindowPolicy::Stop && placement.first >= 0) break;
      continue;
    }
    std::fill(window.begin(), window.end(), 0.0f);
    const std::uint64_t shift = std::min(placement.shift, window_columns);
    const std::uint64_t width = std::min(window_columns - shift, placement.coverage);
    for (std::uint64_t row = 0; row < rows; ++row) {
      const auto source =
          spectrogram.values.begin() + static_cast<std::ptrdiff_t>(row * spectrogram.columns + placement.source);
      std::copy(source, source + static_cast<std::ptrdiff_t>(width),
                window.begin() + static_cast<std::ptrdiff_t>(row * window_columns + shift));
    }
    normalise_min_max(window);
    if (config_.audio_power != 1.0f) {
      for (float& value : window) value = ::powf(value, config_.audio_power);
    }
    batch.data.insert(batch.data.end(), window.begin(), window.end());
    batch.start_times.push_back(start_s);
  }
  batch.count = batch.start_times.size();
  return batch;
}

}  // namespace quorvel::audio
