#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio_asset_fixture.h"
#include "audio_oracle_files.h"
#include "converted_channels.h"
#include "pages_between_asks.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/stop_scope.h"
#include "wav_builder.h"

namespace quorvel::audio {
namespace {

using testing::float32;
using testing::ScratchDir;
using testing::write_asset;

// The settings of the cached-spectrogram oracle in gen_audio_frontend_oracles.py.
CachedSpectrogramConfig oracle_settings(const ScratchDir& scratch) {
  CachedSpectrogramConfig config;
  config.sample_rate = 1000;
  config.n_fft = 64;
  config.win_length = 48;
  config.hop_length = 16;
  config.filter_rows = 6;
  config.filter_columns = 33;
  config.chunk_samples = 400;
  config.chunk_columns = 20;
  config.window_duration_s = 1.0f;
  config.window_columns = 60;
  config.min_coverage_columns = 1;
  config.audio_power = 1.0f;
  config.channel_selection = ChannelSelection::Average;
  config.channel_check_seconds = 1.0f;
  config.window_file = "window.bin";
  config.window_sha256 = write_asset(scratch, "window.bin", float32(testing::read_audio_oracle("cached_window")));
  config.filterbank_file = "filterbank.bin";
  config.filterbank_sha256 =
      write_asset(scratch, "filterbank.bin", float32(testing::read_audio_oracle("cached_filterbank")));
  return config;
}

CachedSpectrogramFrontend load(const ScratchDir& scratch, const CachedSpectrogramConfig& config) {
  auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
  if (!frontend) ADD_FAILURE() << frontend.error().display();
  return std::move(frontend).value();
}

TEST(CachedSpectrogramCompute, ComputationsEndWithTheStopErrorWhileAStopIsRequested) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  const std::vector<float> signal = testing::read_audio_oracle("cached_signal");
  std::stop_source stop;
  stop.request_stop();
  {
    const StopScope scope(stop.get_token());
    for (const auto& computed : {frontend.compute_cache(signal), frontend.compute_chunk(signal)}) {
      ASSERT_FALSE(computed);
      EXPECT_EQ(computed.error(), stopped_error());
    }
  }
  // Outside the scope nothing asks them to stop.
  EXPECT_TRUE(frontend.compute_cache(signal));
  EXPECT_TRUE(frontend.compute_chunk(signal));
}

TEST(CachedSpectrogramCompute, TheSpectrogramOfALongRecordingIsSizedAndFilledBetweenAsks) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's shadow memory adds page faults of its own to every page the work touches";
#endif
  const ScratchDir scratch;
  // Chunks of 40 s, as long as a field model's are in frames.
  CachedSpectrogramConfig config = oracle_settings(scratch);
  config.chunk_samples = 40000;
  config.chunk_columns = 2500;
  const CachedSpectrogramFrontend frontend = load(scratch, config);
  // 4 hours at 1 kHz: 22 MB of spectrogram values; a block between two asks
  // touches a few pages of them.
  const std::vector<float> signal(4 * 3600 * 1000, 0.25f);
  bool computed = false;
  const std::uint64_t pages =
      testing::most_pages_between_asks([&] { computed = frontend.compute_cache(signal).has_value(); });
  EXPECT_TRUE(computed);
  EXPECT_LE(pages, 1024u);
}

TEST(CachedSpectrogramCompute, ChunkedSpectrogramMatchesTheFloat64Reference) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  const std::vector<float> signal = testing::read_audio_oracle("cached_signal");
  const std::vector<float> expected = testing::read_audio_oracle("cached_spectrogram");
  const auto spectrogram = frontend.compute_cache(signal);
  ASSERT_TRUE(spectrogram) << spectrogram.error().display();
  EXPECT_EQ(spectrogram->rows, 6u);
  ASSERT_EQ(spectrogram->columns, 20u + 20u + 20u + 8u);  // three whole chunks and a tail of 123 samples
  ASSERT_EQ(spectrogram->values.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    ASSERT_NEAR(spectrogram->values[index], expected[index], 1e-5 * std::fabs(expected[index]) + 1e-6) << index;
  }
}

TEST(CachedSpectrogramCompute, ChunkColumnsBoundOnlyTheChunkedPath) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  struct Case {
    std::size_t samples;
    std::uint64_t columns;
  };
  for (const Case& test_case :
       std::vector<Case>{{400, 26},       // one piece: 400 / 16 + 1, all kept
                         {401, 20},       // the trailing sample is a chunk shorter than n_fft, dropped
                         {463, 20},       // a 63-sample tail is still too short
                         {464, 20 + 5}})  // a 64-sample tail gives 64 / 16 + 1 columns
  {
    const auto spectrogram = frontend.compute_cache(std::vector<float>(test_case.samples, 0.25f));
    ASSERT_TRUE(spectrogram) << spectrogram.error().display();
    EXPECT_EQ(spectrogram->columns, test_case.columns) << test_case.samples << " samples";
  }
  const auto too_short = frontend.compute_cache(std::vector<float>(63, 0.0f));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().display(), "Audio preprocessing error: audio has 63 samples, fewer than n_fft 64");
  const auto one_sample = frontend.compute_chunk(std::vector<float>(1, 0.0f));
  ASSERT_FALSE(one_sample);
  EXPECT_EQ(one_sample.error().display(),
            "Audio preprocessing error: reflection padding requires at least two samples");
}

// Values of `columns` columns of `spectrogram` from column `first` on, row by row.
std::vector<float> column_range(const CachedSpectrogram& spectrogram, std::uint64_t first, std::uint64_t columns) {
  std::vector<float> values;
  for (std::uint64_t row = 0; row < spectrogram.rows; ++row) {
    const auto begin = spectrogram.values.begin() + static_cast<std::ptrdiff_t>(row * spectrogram.columns + first);
    values.insert(values.end(), begin, begin + static_cast<std::ptrdiff_t>(columns));
  }
  return values;
}

std::vector<float> noise(std::size_t samples) {
  std::vector<float> signal(samples);
  for (std::size_t index = 0; index < samples; ++index)
    signal[index] = std::sin(index * 0.37f) * std::cos(index * 0.011f);
  return signal;
}

// The columns are computed in runs on several threads. A column depends only
// on the samples around its centre, so moving the signal by whole hops moves
// the interior columns by as many places, whichever runs they fell in.
TEST(CachedSpectrogramCompute, ColumnsComputedInRunsAreThoseOfTheirCentres) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  const std::vector<float> signal = noise(20000);  // 1251 columns at a hop of 16
  const std::uint64_t shift = 300;
  const auto whole = frontend.compute_chunk(signal);
  const auto moved = frontend.compute_chunk(std::span(signal).subspan(shift * 16));
  ASSERT_TRUE(whole && moved);
  ASSERT_EQ(whole->columns, 1251u);
  // Columns 2 .. moved->columns - 3 of the moved piece reflect nothing.
  const std::uint64_t interior = moved->columns - 4;
  EXPECT_EQ(column_range(*moved, 2, interior), column_range(*whole, shift + 2, interior));
}

// Each chunk of a long signal is its own piece, reflected at its own edges,
// and only its first chunk_columns columns are kept, at a running offset.
TEST(CachedSpectrogramCompute, EveryChunkLandsAsItsOwnPieceAtItsOffset) {
  const std::vector<float> signal = noise(20000);
  struct Case {
    std::uint64_t chunk_samples;
    std::uint64_t chunk_columns;
  };
  for (const Case& c : std::vector<Case>{{8000, 1000}, {8000, 300}, {6000, 376}}) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << c.chunk_samples << ", keeping " << c.chunk_columns);
    const ScratchDir scratch;
    CachedSpectrogramConfig config = oracle_settings(scratch);
    config.chunk_samples = c.chunk_samples;
    config.chunk_columns = c.chunk_columns;
    const CachedSpectrogramFrontend frontend = load(scratch, config);
    const auto cache = frontend.compute_cache(signal);
    ASSERT_TRUE(cache) << cache.error().display();
    std::uint64_t offset = 0;
    for (std::uint64_t begin = 0; begin < signal.size(); begin += c.chunk_samples) {
      const auto piece = frontend.compute_chunk(
          std::span(signal).subspan(begin, std::min<std::uint64_t>(c.chunk_samples, signal.size() - begin)));
      ASSERT_TRUE(piece);
      const std::uint64_t kept = std::min(c.chunk_columns, piece->columns);
      EXPECT_EQ(column_range(*cache, offset, kept), column_range(*piece, 0, kept)) << "chunk at " << begin;
      offset += kept;
    }
    EXPECT_EQ(cache->columns, offset);
  }
}

// Two channels as a samples input cannot be expressed, so stereo recordings are WAV files.
std::string stereo_wav(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t rate) {
  std::vector<float> interleaved;
  for (std::size_t index = 0; index < left.size(); ++index) {
    interleaved.push_back(left[index]);
    interleaved.push_back(right[index]);
  }
  return testing::wav_file({.format_tag = 3, .channels = 2, .sample_rate = rate, .bits = 32},
                           testing::float32(interleaved));
}

struct ChannelCase {
  const char* name;
  const std::vector<float>& left;
  const std::vector<float>& right;
  const char* selected;
};

// Prepares each case's stereo recording at 1000 Hz by "lower_spectrogram_energy"
// and checks that the selected channel was analysed and reported.
void expect_channel_choices(const std::vector<ChannelCase>& cases, float check_seconds) {
  for (const ChannelCase& test_case : cases) {
    const ScratchDir scratch;
    CachedSpectrogramConfig config = oracle_settings(scratch);
    config.channel_selection = ChannelSelection::LowerSpectrogramEnergy;
    config.channel_check_seconds = check_seconds;
    const CachedSpectrogramFrontend frontend = load(scratch, config);
    const std::filesystem::path wav = scratch.write("stereo.wav", stereo_wav(test_case.left, test_case.right, 1000));
    const ScopedLogCapture capture;
    const auto prepared = frontend.prepare(wav);
    ASSERT_TRUE(prepared) << test_case.name << ": " << prepared.error().display();
    EXPECT_EQ(prepared->samples, test_case.left.size()) << test_case.name;
    const bool right = std::string(test_case.selected) == "right";
    const auto expected = frontend.compute_cache(right ? test_case.right : test_case.left);
    ASSERT_TRUE(expected);
    EXPECT_EQ(prepared->spectrogram, *expected) << test_case.name;
    const std::vector<LogEvent> events = capture.events();
    ASSERT_EQ(events.size(), 1u) << test_case.name;
    EXPECT_EQ(events[0].target, "quorvel_engine_core::cached_spectrogram");
    ASSERT_EQ(events[0].fields.size(), 4u);
    EXPECT_EQ(events[0].fields[0], (LogField{"stage", "audio.channel_select"}));
    EXPECT_EQ(events[0].fields[1], (LogField{"selected", test_case.selected})) << test_case.name;
  }
}

TEST(CachedSpectrogramPrepare, PicksTheChannelBySampleSumsUnderOneSecond) {
  const std::size_t length = 750;  // 0.75 s at 1000 Hz
  std::vector<float> alternating(length);
  for (std::size_t index = 0; index < length; ++index) alternating[index] = index % 2 == 0 ? 0.5f : -0.5f;
  const std::vector<float> silent(length, 0.0f);
  const std::vector<float> tone(length, 0.125f);
  expect_channel_choices({{"silent left", silent, tone, "right"},
                          {"left summing to zero", alternating, tone, "right"},
                          {"both summing to zero", alternating, silent, "left"},
                          {"left with sound", tone, silent, "left"}},
                         1.0f);
}

TEST(CachedSpectrogramPrepare, PicksTheQuieterChannelOverTheCheckedSeconds) {
  // 10 s at 1000 Hz, energies compared over the first 3 s.
  const std::size_t length = 10000;
  std::vector<float> noise(length);
  std::uint32_t state = 12345;
  for (float& sample : noise) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  std::vector<float> halved = noise;
  for (float& sample : halved) sample *= 0.5f;  // the same normalised spectrogram: a tie
  std::vector<float> brief = noise;
  std::fill(brief.begin() + 1500, brief.end(), 0.0f);  // sound in half the checked span only
  std::vector<float> late(length, 0.0f);
  std::copy(noise.begin() + 3000, noise.end(), late.begin() + 3000);  // silent while checked
  expect_channel_choices({{"equal energies", noise, halved, "left"},
                          {"quieter right", noise, brief, "right"},
                          {"quieter left", brief, noise, "left"},
                          {"silent right is never chosen", noise, late, "left"}},
                         3.0f);
}

TEST(CachedSpectrogramPrepare, RefusesRecordingsShorterThanHalfASecond) {
  const ScratchDir scratch;
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  const auto short_one = frontend.prepare(AudioSamples{std::vector<float>(499, 0.1f), 1000});
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().display(),
            "Audio preprocessing error: recording is too short for cached spectrogram inference: 0.499s");
  const auto half = frontend.prepare(AudioSamples{std::vector<float>(500, 0.1f), 1000});
  ASSERT_TRUE(half) << half.error().display();
  EXPECT_EQ(half->samples, 500u);
  EXPECT_EQ(half->sample_rate, 1000u);
  EXPECT_EQ(half->duration_s, 0.5f);
}

// Channels at another rate than the front-end's are converted one at a time and
// only when read; the signal is still the one made from the loader's channels.
TEST(CachedSpectrogramPrepare, ConvertedChannelsGiveTheLoadersSignal) {
  constexpr std::uint32_t kFileRate = 3000;  // to 1000 Hz
  constexpr std::size_t kFrames = 6000;
  std::vector<float> interleaved;
  std::uint32_t state = 7;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    // The second channel falls silent after 0.5 s, so it has the lower energy
    // over the first second; the third is silent throughout.
    for (const float gain : {0.5f, frame < kFileRate / 2 ? 0.5f : 0.0f, 0.0f}) {
      state = state * 1664525u + 1013904223u;
      interleaved.push_back(gain * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f));
    }
  }
  const ScratchDir scratch;
  const std::filesystem::path wav = scratch.write(
      "three.wav",
      testing::wav_file({.format_tag = 3, .channels = 3, .sample_rate = kFileRate, .bits = 32}, float32(interleaved)));
  const auto loaded = testing::converted_channels(wav, 1000);
  ASSERT_TRUE(loaded) << loaded.error().display();
  ASSERT_EQ(loaded->size(), 3u);
  std::vector<float> mean((*loaded)[0].size());
  for (std::size_t index = 0; index < mean.size(); ++index) {
    float sum = 0.0f;
    for (const std::vector<float>& channel : *loaded) sum += channel[index];
    mean[index] = sum / 3.0f;
  }
  struct Case {
    ChannelSelection selection;
    const std::vector<float>& signal;
  };
  for (const Case& test_case :
       {Case{ChannelSelection::Average, mean}, Case{ChannelSelection::LowerSpectrogramEnergy, (*loaded)[1]}}) {
    CachedSpectrogramConfig config = oracle_settings(scratch);
    config.channel_selection = test_case.selection;
    const CachedSpectrogramFrontend frontend = load(scratch, config);
    const auto prepared = frontend.prepare(wav);
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(prepared->samples, 2000u);
    EXPECT_EQ(prepared->duration_s, 2.0f);
    EXPECT_EQ(prepared->spectrogram, frontend.compute_cache(test_case.signal).value());
  }

  // 1400 frames at 3000 Hz convert to round(466.67) = 467 samples at 1000 Hz.
  const CachedSpectrogramFrontend frontend = load(scratch, oracle_settings(scratch));
  const auto short_one = frontend.prepare(AudioSamples{std::vector<float>(1400, 0.1f), kFileRate});
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().display(),
            "Audio preprocessing error: recording is too short for cached spectrogram inference: 0.467s");
}

}  // namespace
}  // namespace quorvel::audio
