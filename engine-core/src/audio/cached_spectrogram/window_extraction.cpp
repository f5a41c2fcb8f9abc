/*
 * Cuts windows of a fixed size out of a computed spectrogram at the given start times, pads them
 * with zeros where the recording does not reach, and normalises each by itself. The cursor checks
 * the dimensions once when opened, then hands out windows in batches. Its position and stop flag
 * carry over from one batch to the next, so the windows keep the order of the start times and a
 * stop is final. extract_windows is the same walk done in a single batch.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

// At 100 columns per second and 1000 spectrogram columns, a 5 s window starting at -2 s runs from
// column -200 to 300: it covers 300 columns from 0, after a shift of 200. Starting at 8 s it
// covers columns 800 to 1000, with no shift.
WindowPlacement place_window(float start_s, float window_duration_s, double columns_per_second,
                             std::uint64_t spectrogram_columns) {
  const auto first = saturating_cast<std::int64_t>(columns_per_second * start_s);
  const auto last = saturating_cast<std::int64_t>(
      (static_cast<double>(start_s) + static_cast<double>(window_duration_s)) * columns_per_second);
  const auto begin = static_cast<std::uint64_t>(std::max<std::int64_t>(first, 0));
  const std::uint64_t end = std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(last, 0)), spectrogram_columns);
  // -first without overflowing at the lowest 64-bit value.
  const std::uint64_t shift = first < 0 ? static_cast<std::uint64_t>(-(first + 1)) + 1 : 0;
  // A window that starts past the spectrogram's end has begin above end, where the unsigned
  // difference would wrap, so its coverage is set to 0.
  return {first, begin, end > begin ? end - begin : 0, shift};
}

}  // namespace

Result<SpectrogramWindowCursor> SpectrogramWindowCursor::open(const CachedSpectrogramFrontend& frontend,
                                                              const CachedSpectrogram& spectrogram,
                                                              std::span<const float> start_times) {
  const CachedSpectrogramConfig& config = frontend.config();
  // next steps through the values with the configured row count, so a spectrogram with another
  // count would be read wrongly.
  if (spectrogram.rows != config.filter_rows) {
    return QuorvelEngineError::audio_preprocess("cached spectrogram has " + std::to_string(spectrogram.rows) +
                                                " rows, expected " + std::to_string(config.filter_rows));
  }
  std::uint64_t window_size = 0;
  // next multiplies the same two numbers without a check and relies on this one.
  if (__builtin_mul_overflow(config.filter_rows, config.window_columns, &window_size)) {
    return QuorvelEngineError::audio_preprocess("spectrogram window dimensions overflowed usize");
  }
  return SpectrogramWindowCursor(frontend, spectrogram, start_times);
}

SpectrogramWindowBatch SpectrogramWindowCursor::next(std::uint64_t limit) {
  const CachedSpectrogramConfig& config = frontend_->config();
  const std::uint64_t rows = config.filter_rows;
  const std::uint64_t window_columns = config.window_columns;
  const std::uint64_t window_size = rows * window_columns;
  SpectrogramWindowBatch batch;
  batch.rows = rows;
  batch.window_columns = window_columns;
  const double columns_per_second = static_cast<double>(window_columns) / static_cast<double>(config.window_duration_s);
  // Bounding by the start times left keeps the unlimited request of extract_windows from reserving
  // for its huge limit. Skipped windows only leave some of the reserve unused.
  const std::uint64_t most = std::min<std::uint64_t>(limit, start_times_.size() - next_start_);
  batch.data.reserve(static_cast<std::size_t>(most * window_size));
  batch.start_times.reserve(static_cast<std::size_t>(most));
  while (!stopped_ && next_start_ < start_times_.size() && batch.start_times.size() < limit) {
    // The position moves on before the coverage is checked, so a skipped start time is not tried
    // again by a later call.
    const float start_s = start_times_[next_start_++];
    const WindowPlacement placement =
        place_window(start_s, config.window_duration_s, columns_per_second, spectrogram_->columns);
    // A window that is too short adds nothing to the batch, so callers must match windows to the
    // batch's own start times and not to the list they passed in.
    if (placement.coverage < config.min_coverage_columns) {
      // A lead window that starts before the recording is only skipped.
      stopped_ = config.short_window == ShortWindowPolicy::Stop && placement.first >= 0;
      continue;
    }
    // The window's zeros first, then its covered columns row by row.
    const std::size_t at = batch.data.size();
    batch.data.resize(at + window_size, 0.0f);
    const std::span<float> window = std::span(batch.data).subspan(at, window_size);
    // A window far ahead of the recording can have a shift above its own width. Capping it keeps
    // the next subtraction from wrapping and makes the copied width 0.
    const std::uint64_t shift = std::min(placement.shift, window_columns);
    const std::uint64_t width = std::min(window_columns - shift, placement.coverage);
    for (std::uint64_t row = 0; row < rows; ++row) {
      const auto source =
          spectrogram_->values.begin() + static_cast<std::ptrdiff_t>(row * spectrogram_->columns + placement.source);
      std::copy(source, source + static_cast<std::ptrdiff_t>(width), window.begin() + row * window_columns + shift);
    }
    // The padding zeros take part in the minimum: covered values from 2 to 6 become 1/3 to 1 in a
    // padded window, but 0 to 1 in a fully covered one.
    normalise_min_max(window);
    // The power needs values already in [0, 1], since a fractional power of a negative value is
    // NaN. An exponent of 0.5 turns 0.25 into 0.5.
    if (config.audio_power != 1.0f) {
      for (float& value : window) value = ::powf(value, config.audio_power);
    }
    batch.start_times.push_back(start_s);
  }
  // The count may be below the limit, because the loop ends early when the start times run out or
  // the cursor stops. With a limit above 0, an empty batch therefore means that no windows are
  // left.
  batch.count = batch.start_times.size();
  return batch;
}

Result<SpectrogramWindowBatch> CachedSpectrogramFrontend::extract_windows(const CachedSpectrogram& spectrogram,
                                                                          std::span<const float> start_times) const {
  QUORVEL_TRY(SpectrogramWindowCursor windows, SpectrogramWindowCursor::open(*this, spectrogram, start_times));
  return windows.next(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace quorvel::audio
