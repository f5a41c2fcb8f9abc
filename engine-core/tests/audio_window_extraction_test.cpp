/*
 * Checks how a front-end cuts a cached spectrogram into fixed-width windows, scales each one to
 * the range 0 to 1 and drops those with too few covered columns. Small spectrograms with
 * hand-worked results pin down padding, the two short-window policies, flat input and the power
 * step. A plainly written second extraction is the reference for a longer schedule, which the
 * front-end cuts once as a whole and then batch by batch through a cursor. Each front-end is
 * loaded from a scratch directory, which has to be created first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_asset_fixture.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"

namespace quorvel::audio {
namespace {

using testing::ScratchDir;
using testing::write_frontend;

// A one-row front-end with windows of `window_columns` columns over `seconds`.
CachedSpectrogramFrontend frontend_with(const ScratchDir& scratch, std::uint64_t window_columns,
                                        std::uint64_t min_coverage, ShortWindowPolicy policy, float power = 1.0f,
                                        float seconds = 3.0f) {
  // The window settings are replaced before load, which gets the finished config and the directory
  // the fixture wrote to.
  CachedSpectrogramConfig config = write_frontend(scratch, "", {1}, {1, 0, 0, 0, 0}, 1);
  config.window_duration_s = seconds;
  config.window_columns = window_columns;
  config.min_coverage_columns = min_coverage;
  config.short_window = policy;
  config.audio_power = power;
  auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  // ASSERT_ macros return without a value and cannot be used in a function that has a result, so
  // ADD_FAILURE reports the load error.
  if (!frontend) ADD_FAILURE() << frontend.error().display();
  return std::move(frontend).value();
}

// One row of `columns` values 1, 2, 3, ...
CachedSpectrogram ramp(std::uint64_t columns) {
  CachedSpectrogram spectrogram{std::vector<float>(columns), 1, columns};
  for (std::uint64_t column = 0; column < columns; ++column)
    spectrogram.values[column] = static_cast<float>(column + 1);
  return spectrogram;
}

TEST(WindowExtraction, ShiftsALeadWindowAndNormalisesWithItsPadding) {
  const ScratchDir scratch;
  // 300 columns over the default 3 s make 100 per second. A start of -2 s therefore spans columns
  // -200 to 100, and the 100 that exist pass the minimum of 50.
  const CachedSpectrogramFrontend frontend = frontend_with(scratch, 300, 50, ShortWindowPolicy::Stop);
  const std::vector<float> starts = {-2.0f};
  const auto batch = frontend.extract_windows(ramp(150), starts);
  ASSERT_TRUE(batch) << batch.error().display();
  // Columns 0..99 land in window columns 200..299; the 200 zeros set the minimum.
  std::vector<float> expected(300, 0.0f);
  // Because the padding already holds the minimum 0, only the division by the maximum 100 changes
  // the values: column 0 becomes 0.01. A minimum taken over the covered part alone would make it
  // 0.
  for (int column = 0; column < 100; ++column) expected[200 + column] = static_cast<float>(column + 1) / 100.0f;
  EXPECT_EQ(batch->data, expected);
  // The batch reports the start as requested, not moved up to 0.
  EXPECT_EQ(batch->start_times, starts);
  EXPECT_EQ(batch->count, 1u);
  EXPECT_EQ(batch->rows, 1u);
  EXPECT_EQ(batch->window_columns, 300u);
}

// At 2 columns per second the starts cover 0, 4, 2 and 4 columns. The lead window at -2 s is
// dropped under both policies without ending the run. The one at 4 s spans columns 8 to 12, of
// which 10 columns leave two, so Stop never reaches the full window at 2 s.
TEST(WindowExtraction, StopEndsAtTheFirstShortRegularWindowAndSkipOnlyDropsIt) {
  // 4-column windows over 2 s (2 columns per second) on 10 columns; at least 3 covered.
  const std::vector<float> starts = {-2.0f, 0.0f, 4.0f, 2.0f};  // lead uncovered, full, 2 columns, full
  struct Case {
    ShortWindowPolicy policy;
    std::vector<float> kept;
  };
  for (const Case& test_case :
       std::vector<Case>{{ShortWindowPolicy::Stop, {0.0f}}, {ShortWindowPolicy::Skip, {0.0f, 2.0f}}}) {
    const ScratchDir scratch;
    const CachedSpectrogramFrontend frontend = frontend_with(scratch, 4, 3, test_case.policy, 1.0f, 2.0f);
    const auto batch = frontend.extract_windows(ramp(10), starts);
    ASSERT_TRUE(batch) << batch.error().display();
    EXPECT_EQ(batch->start_times, test_case.kept);
    EXPECT_EQ(batch->count, test_case.kept.size());
    EXPECT_EQ(batch->data.size(), 4 * test_case.kept.size());
  }
}

// The windows of `starts` cut by the extraction rules written out plainly,
// one start time after another, for a spectrogram without NaN.
SpectrogramWindowBatch plain_extraction(const CachedSpectrogramConfig& config, const CachedSpectrogram& spectrogram,
                                        const std::vector<float>& starts) {
  const double columns_per_second =
      static_cast<double>(config.window_columns) / static_cast<double>(config.window_duration_s);
  const auto columns = static_cast<std::int64_t>(spectrogram.columns);
  const auto window_columns = static_cast<std::int64_t>(config.window_columns);
  SpectrogramWindowBatch batch{{}, {}, 0, spectrogram.rows, config.window_columns};
  for (const float start : starts) {
    // Truncation goes toward zero, so a start of -0.3 s at 2 columns per second gives column 0 and
    // counts as a regular window, not a lead one.
    const auto first = static_cast<std::int64_t>(std::trunc(columns_per_second * start));
    // The end is truncated from its own time instead of being first plus the width. With 4 columns
    // over 2 s, a start of -0.3 s ends at 3.4, so only columns 0 to 2 are covered.
    const auto last = static_cast<std::int64_t>(
        std::trunc((static_cast<double>(start) + static_cast<double>(config.window_duration_s)) * columns_per_second));
    const std::int64_t from = std::max<std::int64_t>(first, 0);
    const std::int64_t to = std::min(std::max<std::int64_t>(last, 0), columns);
    // A window starting beyond the last column has to below from; the clamp turns that negative
    // width into zero coverage.
    const std::int64_t coverage = std::max<std::int64_t>(to - from, 0);
    if (coverage < static_cast<std::int64_t>(config.min_coverage_columns)) {
      // Only a window that starts at column 0 or later can end the run; a short lead window is
      // passed over because later starts may still be covered.
      if (config.short_window == ShortWindowPolicy::Stop && first >= 0) break;
      continue;
    }
    std::vector<float> window(spectrogram.rows * config.window_columns, 0.0f);
    // Columns before the recording stay zero at the front: first = -1 moves the data to window
    // column 1. The width is then held to the room left after the shift.
    const std::int64_t shift = std::min(std::max<std::int64_t>(-first, 0), window_columns);
    const std::int64_t width = std::min(window_columns - shift, coverage);
    for (std::uint64_t row = 0; row < spectrogram.rows; ++row) {
      for (std::int64_t column = 0; column < width; ++column) {
        window[row * config.window_columns + static_cast<std::uint64_t>(shift + column)] =
            spectrogram.values[row * spectrogram.columns + static_cast<std::uint64_t>(from + column)];
      }
    }
    // One minimum and one maximum serve the entire window, padding and all rows included, so
    // levels stay comparable between rows.
    const float lowest = *std::min_element(window.begin(), window.end());
    for (float& value : window) value -= lowest;
    const float highest = *std::max_element(window.begin(), window.end());
    // After the subtraction the maximum is 0 only for a flat window, which is set to zero instead
    // of being divided by 0.
    for (float& value : window) value = highest > 0.0f ? std::clamp(value / highest, 0.0f, 1.0f) : 0.0f;
    // The power works on values already scaled to 0 to 1, so both ends stay put and 0.5 squared
    // becomes 0.25.
    if (config.audio_power != 1.0f) {
      for (float& value : window) value = std::pow(value, config.audio_power);
    }
    // Windows lie one after another in data, in the same order as start_times.
    batch.data.insert(batch.data.end(), window.begin(), window.end());
    batch.start_times.push_back(start);
  }
  batch.count = batch.start_times.size();
  return batch;
}

// Scoring takes the windows batch by batch: together the batches must be
// exactly the windows the plain rules cut, whatever the batch size, with a
// lead window, skipped short windows and a stop in the schedule.
TEST(WindowExtraction, BatchesOfACursorJoinToThePlainExtraction) {
  // An uncovered and a covered lead window, full ones, a short one, then more.
  const std::vector<float> starts = {-1.0f, -0.5f, 0.0f, 1.0f, 2.0f, 3.0f, 5.0f, 3.5f, 4.5f};
  // Eleven columns of uneven values, so that no two windows normalise alike.
  CachedSpectrogram spectrogram{std::vector<float>(11), 1, 11};
  for (std::size_t column = 0; column < 11; ++column) {
    // The first columns come out as 0, 7.25, 3.5 and 10. Quarters are exact in float, so the input
    // itself brings in no rounding.
    spectrogram.values[column] = static_cast<float>((column * 7) % 11) + 0.25f * static_cast<float>(column % 3);
  }
  for (const ShortWindowPolicy policy : {ShortWindowPolicy::Stop, ShortWindowPolicy::Skip}) {
    const ScratchDir scratch;
    // 4-column windows over 2 s on 11 columns; at least 3 covered; squared.
    const CachedSpectrogramFrontend frontend = frontend_with(scratch, 4, 3, policy, 2.0f, 2.0f);
    const SpectrogramWindowBatch expected = plain_extraction(frontend.config(), spectrogram, starts);
    // Stop keeps the five windows from -0.5 to 3 s and ends at 5 s, where one column is covered.
    // Skip goes on and adds 3.5 s, making six. The check ensures that small limits really split
    // the result.
    ASSERT_GE(expected.count, 3u);
    const auto whole = frontend.extract_windows(spectrogram, starts);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->start_times, expected.start_times);
    EXPECT_EQ(whole->data, expected.data);
    for (const std::uint64_t limit : {1u, 2u, 3u, 100u}) {
      SCOPED_TRACE(::testing::Message() << (policy == ShortWindowPolicy::Stop ? "stop" : "skip") << ", batches of "
                                        << limit);
      // A cursor moves forward through the schedule and is used up at its end, so each limit opens
      // a new one.
      auto cursor = SpectrogramWindowCursor::open(frontend, spectrogram, starts);
      ASSERT_TRUE(cursor) << cursor.error().display();
      SpectrogramWindowBatch joined;
      // An empty batch marks the end. With a limit of 2, the five windows under Stop arrive as 2,
      // 2 and 1.
      for (SpectrogramWindowBatch batch = cursor->next(limit); batch.count > 0; batch = cursor->next(limit)) {
        EXPECT_LE(batch.count, limit);
        EXPECT_EQ(batch.data.size(), batch.count * 4);
        joined.data.insert(joined.data.end(), batch.data.begin(), batch.data.end());
        joined.start_times.insert(joined.start_times.end(), batch.start_times.begin(), batch.start_times.end());
      }
      EXPECT_EQ(joined.start_times, expected.start_times);
      EXPECT_EQ(joined.data, expected.data);
      EXPECT_EQ(cursor->next(limit).count, 0u);  // used up for good
    }
  }
}

TEST(WindowExtraction, FlatWindowsBecomeZeroAndPowerAppliesOnlyWhenNotOne) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend flat = frontend_with(scratch, 3, 1, ShortWindowPolicy::Skip);
  const std::vector<float> at_zero = {0.0f};
  // Three columns over 3 s fill the window completely; zero padding would give it a second level
  // and it would no longer be flat.
  const auto flat_batch = flat.extract_windows(CachedSpectrogram{{5, 5, 5}, 1, 3}, at_zero);
  ASSERT_TRUE(flat_batch);
  EXPECT_EQ(flat_batch->data, (std::vector<float>{0, 0, 0}));

  const ScratchDir squared_scratch;
  const CachedSpectrogramFrontend squared = frontend_with(squared_scratch, 3, 1, ShortWindowPolicy::Skip, 2.0f);
  const auto squared_batch = squared.extract_windows(CachedSpectrogram{{1, 2, 3}, 1, 3}, at_zero);
  ASSERT_TRUE(squared_batch);
  // 1, 2, 3 scale to 0, 0.5, 1 before squaring.
  EXPECT_EQ(squared_batch->data, (std::vector<float>{0, 0.25f, 1}));
}

TEST(WindowExtraction, RefusesASpectrogramOfOtherRowsAndAcceptsNoStarts) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = frontend_with(scratch, 3, 1, ShortWindowPolicy::Skip);
  // Two rows of one column meet a front-end built for one row, and the call returns an error
  // instead of a batch.
  const auto refused = frontend.extract_windows(CachedSpectrogram{{1, 2}, 2, 1}, std::vector<float>{0.0f});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Audio preprocessing error: cached spectrogram has 2 rows, expected 1");
  // An empty schedule is a valid request: it succeeds with an empty batch.
  const auto empty = frontend.extract_windows(ramp(3), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_TRUE(empty->data.empty());
}

}  // namespace
}  // namespace quorvel::audio
