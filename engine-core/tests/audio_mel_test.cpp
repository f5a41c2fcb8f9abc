/*
 * Checks the audio front end from config validation through mel band edges, filterbank weights,
 * STFT power and decibel conversion to the optional fill of high bands. The stages are tested one
 * by one with numbers small enough to work out by hand, and the whole chain is then compared with
 * stored reference arrays. A filterbank is created from a config first and handed to
 * mel_spectrogram with that config, which must agree with it on dimensions. Results that can fail
 * are checked with an ASSERT before they are dereferenced. Comparisons through bits_of demand
 * identical floats, while EXPECT_NEAR is kept for values where rounding may differ.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "quorvel/audio/mel_filterbank.h"
#include "quorvel/audio/mel_scale.h"
#include "quorvel/audio/mel_spectrogram.h"
#include "quorvel/audio/power_to_db.h"
#include "quorvel/types/logging.h"

namespace quorvel::audio {
namespace {

using testing::bits_of;
using testing::failure_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Model rate 16000 Hz, hop of half a frame, fmin 0 and top_db 80, with filling switched off. The
// default fmax of 8000 is exactly the Nyquist frequency, the highest value validate() accepts at
// this rate.
AudioPreprocessConfig config(std::uint32_t n_fft, std::uint32_t n_mels, float fmax = 8000.0f) {
  return {16000, n_fft, n_fft / 2, n_mels, 0.0f, fmax, 80.0f, false};
}

// Each case starts from a valid config and breaks one or two fields. Where two are broken, the
// expected text names the check that must run first: sample_rate before n_fft, and hop_length
// before n_mels.
TEST(AudioPreprocessConfig, ReportsTheFirstFailingCheck) {
  struct Case {
    AudioPreprocessConfig config;
    std::string text;
  };
  const AudioPreprocessConfig good = config(512, 64);
  // Takes a copy of the valid config for each case, so one case's change cannot leak into the
  // next.
  auto with = [&](auto change) {
    AudioPreprocessConfig changed = good;
    change(changed);
    return changed;
  };
  // The float right after 100. The 64 bands need 66 edges, and an interval one ulp wide has no
  // room for that many distinct floats.
  const float just_above_min = std::nextafter(100.0f, 200.0f);
  // clang-format off
  const std::vector<Case> cases = {
      {with([](auto& c) { c.sample_rate = 0; c.n_fft = 0; }), "audio sample_rate must be greater than 0"},
      {with([](auto& c) { c.n_fft = 1; }), "audio n_fft must be at least 2, got 1"},
      {with([](auto& c) { c.hop_length = 0; c.n_mels = 0; }), "audio hop_length must be greater than 0"},
      {with([](auto& c) { c.n_mels = 0; }), "audio n_mels must be greater than 0"},
      {with([](auto& c) { c.fmin = 8000.0f; }),
       "audio frequency bounds must be finite with 0 <= fmin < fmax, got fmin=8000 fmax=8000"},
      {with([](auto& c) { c.fmin = -0.5f; }),
       "audio frequency bounds must be finite with 0 <= fmin < fmax, got fmin=-0.5 fmax=8000"},
      {with([](auto& c) { c.fmax = kNaN; }),
       "audio frequency bounds must be finite with 0 <= fmin < fmax, got fmin=0 fmax=NaN"},
      {with([](auto& c) { c.fmax = 8000.5f; }), "audio fmax must not exceed Nyquist frequency 8000, got 8000.5"},
      {with([](auto& c) { c.top_db = 0.0f; }), "audio top_db must be finite and positive, got 0"},
      {with([](auto& c) { c.top_db = kNaN; }), "audio top_db must be finite and positive, got NaN"},
      // One ulp apart passes the bounds check, but the band edges coincide.
      {with([&](auto& c) { c.fmin = 100.0f; c.fmax = just_above_min; }),
       "audio frequency bounds are too close for 64 mel bands with distinct edges, got fmin=100 fmax=100.00001"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(c.config.validate()), "Audio preprocessing error: " + c.text) << c.text;
  }
  EXPECT_TRUE(good.validate());
}

// The expected values are exact floats, so a change in the order of operations or a switch to
// double can fail this test. Below 1000 Hz the scale is linear with 200/3 Hz per mel, so 999 Hz is
// about 999 * 3 / 200 = 14.985. The trip through logarithm and exponential leaves the last edge
// slightly above 8000. A bank of n bands has n + 2 edges, since neighbouring triangles share them.
TEST(MelScale, SlaneyPointsInSinglePrecision) {
  EXPECT_EQ(hz_to_mel(1000.0f), 15.000001f);
  EXPECT_EQ(hz_to_mel(999.0f), 14.985001f);
  EXPECT_EQ(mel_to_hz(15.000001f), 1000.0f);
  EXPECT_EQ(mel_band_edges_hz(0.0f, 8000.0f, 1), (std::vector<float>{0.0f, 1688.9086f, 8000.002f}));
  EXPECT_EQ(mel_band_edges_hz(0.0f, 8000.0f, 2), (std::vector<float>{0.0f, 1005.64526f, 2836.4f, 8000.004f}));
}

// Small transforms put the bins at round frequencies, so the weights can be worked out from the
// band edges checked above.
TEST(MelFilterbank, TrianglesAndSpansOfSmallBanks) {
  const auto one = MelFilterbank::create(config(8, 1));
  ASSERT_TRUE(one) << failure_text(one);
  // An n_fft of 8 gives 8 / 2 + 1 = 5 bins, 2000 Hz apart.
  ASSERT_EQ(one->dense().size(), 5u);
  // The edges are 0, 1688.9 and 8000.002 Hz. Bin 1 at 2000 Hz lies on the falling side: (8000.002
  // - 2000) / (8000.002 - 1688.9) = 0.9507, scaled by 2 / (band width of 8000.002) = 0.00025,
  // gives 0.0002377.
  const std::vector<float> expected = {0.0f, 0.00023767672f, 0.00015845118f, 0.000079225625f};
  for (std::size_t bin = 0; bin < expected.size(); ++bin) {
    EXPECT_NEAR(one->dense()[bin], expected[bin], 1e-10f) << bin;
  }
  // fmax comes back as 8000.002, so bin 4 keeps a tiny weight.
  EXPECT_GT(one->dense()[4], 0.0f);
  EXPECT_LT(one->dense()[4], 1e-9f);
  // Bin 0 sits on the lower edge with weight zero, so the span starts after it.
  EXPECT_EQ(one->spans()->at(0).first_bin, 1u);

  // Nine bins 1000 Hz apart, with edges at 0, 1005.6, 2836.4 and 8000.004 Hz. Band 0 covers bins 1
  // and 2. Band 1 starts at bin 2, because bin 1 at 1000 Hz is just below its lower edge.
  const auto two = MelFilterbank::create(config(16, 2));
  ASSERT_TRUE(two) << failure_text(two);
  const auto& spans = *two->spans();
  EXPECT_EQ(spans[0].first_bin, 1u);
  EXPECT_EQ(spans[0].weights.size(), 2u);
  EXPECT_EQ(spans[1].first_bin, 2u);
  EXPECT_EQ(spans[1].weights.size(), 7u);  // bins 2 to 8, bin 8 near zero
  EXPECT_LT(spans[1].weights.back(), 1e-9f);
}

// Dense weights computed in numpy single precision with libm's logf and expf
// (tests/fixtures/gen_audio_mel_oracles.py).
TEST(MelFilterbank, MatchesTheSinglePrecisionOracle) {
  // Each listing line holds a name, the sample rate, n_fft, n_mels, fmin and fmax, and the name
  // also selects the file of expected weights.
  const std::filesystem::path folder = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "audio_mel";
  std::ifstream listing(folder / "filterbanks.txt");
  int checked = 0;
  for (std::string line; std::getline(listing, line); ++checked) {
    std::istringstream fields(line);
    std::string name;
    AudioPreprocessConfig oracle{};
    // top_db and hop_length are not in the listing. They play no part in the weights but need
    // values that validate() accepts, since it refuses zero for both.
    oracle.top_db = 80.0f;
    oracle.hop_length = 1;
    fields >> name >> oracle.sample_rate >> oracle.n_fft >> oracle.n_mels >> oracle.fmin >> oracle.fmax;
    const auto filterbank = MelFilterbank::create(oracle);
    ASSERT_TRUE(filterbank) << name << ": " << failure_text(filterbank);
    const std::vector<float> dense(filterbank->dense().begin(), filterbank->dense().end());
    EXPECT_EQ(bits_of(dense), bits_of(testing::read_f32_file(folder / (name + ".f32")))) << name;
  }
  // If the listing could not be opened, the loop would run zero times and the test would pass
  // without comparing a thing.
  EXPECT_GE(checked, 4);
}

// A noisy chirp through numpy's double-precision transforms: the single
// precision host path must agree within a small fraction of a decibel.
TEST(MelSpectrogram, AgreesWithTheDoublePrecisionOracle) {
  const std::filesystem::path folder = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "audio_mel";
  std::ifstream settings_file(folder / "spectrogram.txt");
  AudioPreprocessConfig settings{};
  settings_file >> settings.sample_rate >> settings.n_fft >> settings.hop_length >> settings.n_mels >> settings.fmin >>
      settings.fmax >> settings.top_db;
  const auto filterbank = MelFilterbank::create(settings);
  ASSERT_TRUE(filterbank) << failure_text(filterbank);
  // The source rate passed here equals the model rate, so no high band filling is involved
  // whatever the settings say.
  const auto spectrogram = mel_spectrogram(testing::read_f32_file(folder / "spectrogram.input.f32"),
                                           settings.sample_rate, settings, *filterbank);
  ASSERT_TRUE(spectrogram) << failure_text(spectrogram);
  const std::vector<float> expected = testing::read_f32_file(folder / "spectrogram.expected.f32");
  ASSERT_EQ(spectrogram->values.size(), expected.size());
  // Frames are counted without padding: 7488 / 160 is 46 whole hops, plus the first frame, which
  // makes 47. The tail that fills no frame is dropped.
  EXPECT_EQ(spectrogram->n_frames, (8000u - 512u) / 160u + 1u);
  for (std::size_t index = 0; index < expected.size(); ++index) {
    // The tolerance is in decibels. ASSERT stops at the first bad value, which avoids a flood of
    // failures when a whole spectrogram is off.
    ASSERT_NEAR(spectrogram->values[index], expected[index], 2e-3f) << "value " << index;
  }
}

TEST(Stft, FramesThatFitWhole) {
  // (1000 - 512) / 256 + 1 = 2 whole frames, each with 512 / 2 + 1 = 257 power values. One sample
  // fewer than a frame is an error rather than an empty result.
  const auto two_frames = stft_power(std::vector<float>(1000, 0.5f), 512, 256);
  ASSERT_TRUE(two_frames) << failure_text(two_frames);
  EXPECT_EQ(two_frames->size(), 2u * 257u);
  EXPECT_EQ(failure_text(stft_power(std::vector<float>(511, 0.5f), 512, 256)),
            "Audio preprocessing error: Audio segment too short for STFT");

  // A constant frame: bin 0 holds (sum of the window)^2 times the value squared.
  const auto constant = stft_power(std::vector<float>(4, 1.0f), 4, 4);
  ASSERT_TRUE(constant);
  // These are the weights of a symmetric Hann window of length 4. Their sum of 1.5 gives a power
  // of 2.25, while a periodic window (0, 0.5, 1, 0.5) would give 4.
  const float window_sum = 0.0f + 0.75f + 0.75f + 0.0f;
  EXPECT_NEAR((*constant)[0], window_sum * window_sum, 1e-6f);
}

// The MelFilterbank constructor accepts inconsistent dimensions, so mel_spectrogram has to check
// them. It first looks at the bank alone: no dimension of zero, and as many weights as n_mels *
// n_freqs, so 17 fails for 2 * 9. Then it compares the bank with the config, where n_fft 16
// requires 9 frequencies. The bank with zero mels fails both checks and must report the first.
TEST(MelSpectrogram, RefusesFilterbanksThatDoNotFit) {
  const AudioPreprocessConfig settings = config(16, 2);
  const std::vector<float> samples(64, 0.25f);
  struct Case {
    MelFilterbank filterbank;
    std::string text;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {MelFilterbank(0, 9, {}), "invalid mel filterbank dimensions: n_mels=0 n_freqs=9 data_len=0"},
      {MelFilterbank(2, 9, std::vector<float>(17)),
       "invalid mel filterbank dimensions: n_mels=2 n_freqs=9 data_len=17"},
      {MelFilterbank(3, 9, std::vector<float>(27)),
       "mel filterbank dimensions do not match config: filterbank n_mels=3 n_freqs=9, expected n_mels=2 n_freqs=9"},
      {MelFilterbank(2, 8, std::vector<float>(16)),
       "mel filterbank dimensions do not match config: filterbank n_mels=2 n_freqs=8, expected n_mels=2 n_freqs=9"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(mel_spectrogram(samples, 16000, settings, c.filterbank)),
              "Audio preprocessing error: " + c.text);
  }
}

TEST(MelSpectrogram, SpansAndDenseRowsGiveTheSameProduct) {
  const AudioPreprocessConfig settings = config(64, 8);
  const auto filterbank = MelFilterbank::create(settings);
  ASSERT_TRUE(filterbank);
  std::vector<float> samples(640);
  for (std::size_t index = 0; index < samples.size(); ++index) samples[index] = std::sin(0.37f * index);
  // Copies the weights through the plain constructor, which is given no spans, so the second
  // product has to work from the dense rows.
  const MelFilterbank without_spans(filterbank->n_mels(), filterbank->n_freqs(),
                                    std::vector<float>(filterbank->dense().begin(), filterbank->dense().end()));
  const auto with = mel_spectrogram(samples, 16000, settings, *filterbank);
  const auto without = mel_spectrogram(samples, 16000, settings, without_spans);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->n_mels, 8u);
  // A frame of 64 with a hop of 32 over 640 samples gives 576 / 32 + 1 = 19 frames.
  EXPECT_EQ(with->n_frames, 19u);
  // Skipping exact zeros changes no sum.
  EXPECT_EQ(bits_of(with->values), bits_of(without->values));
}

// The events are compared as an ordered list, so this fixes the order of the stages as well as
// their fields.
TEST(MelSpectrogram, LogsItsStages) {
  AudioPreprocessConfig settings = config(16, 2);
  settings.fill_highfreq = true;
  const auto filterbank = MelFilterbank::create(settings);
  ASSERT_TRUE(filterbank);
  // Capturing starts after the filterbank is built, so the events come from mel_spectrogram alone.
  const ScopedLogCapture capture;
  // 40 samples give (40 - 16) / 8 + 1 = 4 frames, and two bands make 8 values. The source rate of
  // 8000 is below the model's 16000, which together with fill_highfreq brings in the fifth stage.
  ASSERT_TRUE(mel_spectrogram(std::vector<float>(40, 0.5f), 8000, settings, *filterbank));
  std::vector<std::vector<LogField>> fields;
  for (const LogEvent& event : capture.events()) {
    EXPECT_EQ(event.target, "quorvel_engine_core::preprocess_audio");
    EXPECT_EQ(event.level, LogLevel::Info);
    std::vector<LogField> kept;
    for (const LogField& field : event.fields) {
      // Durations differ from run to run, so they are left out of the comparison.
      if (field.key != "duration_ns") kept.push_back(field);
    }
    fields.push_back(kept);
  }
  EXPECT_EQ(fields, (std::vector<std::vector<LogField>>{
                        {{"stage", "audio.preprocess.window_frame"}, {"n_frames", "4"}},
                        {{"stage", "audio.preprocess.fft"}, {"n_frames", "4"}},
                        {{"stage", "audio.preprocess.mel_gemm"}, {"n_mels", "2"}, {"n_frames", "4"}},
                        {{"stage", "audio.preprocess.power_to_db"}, {"n_values", "8"}},
                        {{"stage", "audio.preprocess.fill_highfreq"}, {"orig_sr", "8000"}, {"target_sr", "16000"}},
                    }));
}

// Each value becomes 10 * log10(value), with inputs held to at least 1e-10. The largest result
// sets the floor at top_db below it but is not subtracted from the others.
TEST(PowerToDb, ReferenceIsTheLargestValue) {
  // 1 becomes 0 dB and 0.01 becomes -20 dB. 0 would be -100 dB and is raised to the floor, 0 - 80.
  std::vector<float> values = {1.0f, 0.01f, 0.0f};
  EXPECT_TRUE(power_to_db(values, 80.0f));
  EXPECT_EQ(values, (std::vector<float>{0.0f, -20.0f, -80.0f}));

  // All values sit at -100 dB, so the floor of -180 has no effect.
  std::vector<float> silent = {0.0f, 0.0f};
  EXPECT_TRUE(power_to_db(silent, 80.0f));
  EXPECT_EQ(silent, (std::vector<float>{-100.0f, -100.0f}));

  // NaN counts as 1e-10 and never becomes the reference.
  std::vector<float> with_nan = {kNaN, 100.0f};
  // 100 becomes 20 dB, which puts the floor at 20 - 50 = -30, and the NaN's -100 dB is raised to
  // it.
  EXPECT_TRUE(power_to_db(with_nan, 50.0f));
  EXPECT_EQ(with_nan, (std::vector<float>{-30.0f, 20.0f}));

  std::vector<float> empty;
  EXPECT_TRUE(power_to_db(empty, 80.0f));
  EXPECT_TRUE(empty.empty());
}

// n_mels 4 from 0 to 8000 Hz: band reference frequencies about 0, 1005.6,
// 2836.4 and 8000 Hz. Each band's values count up from its own base, so the
// k-th smallest gathered value is known.
std::vector<float> banded(std::size_t n_frames) {
  std::vector<float> mel(4 * n_frames);
  for (std::size_t band = 0; band < 4; ++band) {
    for (std::size_t frame = 0; frame < n_frames; ++frame) {
      // Rows are bands and columns are frames. Band 0 starts at -70, band 1 at -60, and each frame
      // adds 0.5.
      mel[band * n_frames + frame] = -70.0f + 10.0f * band + 0.5f * frame;
    }
  }
  return mel;
}

// Here t is the number of values in the low bands and k is a tenth of it, rounded up. For 8000 Hz
// and 10 frames, t = 2 * 10 and k = 2, so the fill is the second value of band 0, -69.5.
TEST(FillHighFreq, HighBandsTakeTheKthSmallestThenEverythingIsClamped) {
  AudioPreprocessConfig settings = config(64, 4);
  settings.top_db = 60.0f;
  settings.fill_highfreq = true;
  struct Case {
    std::uint32_t source_rate;
    std::size_t n_frames;
    std::size_t low_bands;  // bands not high
    float fill;             // expected k-th smallest
  };
  const std::vector<Case> cases = {
      // threshold 1500 Hz: bands 2 and 3 are high; t = 20 gives k = 2.
      {8000, 10, 2, -69.5f},
      // t = 30 gives k = ceil(f32(30) * 0.1f) = 3 (double would give 4).
      {8000, 15, 2, -69.0f},
      // threshold 0 Hz: only band 0 is low; t = 5 gives k = 1, t = 25 gives 3.
      {5000, 5, 1, -70.0f},
      {5000, 25, 1, -69.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> mel = banded(c.n_frames);
    EXPECT_TRUE(apply_fill_highfreq(mel, 4, c.n_frames, c.source_rate, settings));
    std::vector<float> expected = banded(c.n_frames);
    // Bands are stored one after another in rising frequency, so the high bands form one block at
    // the end.
    for (std::size_t index = c.low_bands * c.n_frames; index < expected.size(); ++index) expected[index] = c.fill;
    // Clamping comes after filling and covers low and filled bands alike, so a fill of -69.5 ends
    // as -60.
    for (float& value : expected) value = std::clamp(value, -60.0f, 20.0f);
    EXPECT_EQ(mel, expected) << c.source_rate << " Hz, " << c.n_frames << " frames";
  }
}

TEST(FillHighFreq, ChangesNothingWithoutAHighBandOrWithoutALowOne) {
  AudioPreprocessConfig settings = config(64, 4);
  settings.top_db = 60.0f;
  // The thresholds of the previous test fit source_rate / 2 - 2500. By that rule 22050 Hz gives
  // 8525, above the top band, and 4000 Hz gives -500, below band 0.
  for (const std::uint32_t source_rate : {22050u, 4000u}) {
    std::vector<float> mel = banded(10);
    EXPECT_TRUE(apply_fill_highfreq(mel, 4, 10, source_rate, settings));
    // The values reach down to -70, so clamping at -60 would show up here as well as filling.
    EXPECT_EQ(mel, banded(10)) << source_rate;
  }
}

// Runs the same samples three ways: low source rate with the flag off, model rate with the flag
// on, and low source rate with the flag on. Just the last may differ.
TEST(MelSpectrogram, FillsOnlyBelowTheModelRateWhenAsked) {
  AudioPreprocessConfig settings = config(64, 4);
  const auto filterbank = MelFilterbank::create(settings);
  ASSERT_TRUE(filterbank);
  std::vector<float> samples(640);
  for (std::size_t index = 0; index < samples.size(); ++index) samples[index] = std::sin(0.2f * index);
  const auto plain = mel_spectrogram(samples, 8000, settings, *filterbank);
  // The flag changes after the filterbank is built. The bank depends on the frequency settings
  // alone, so it serves all three runs.
  settings.fill_highfreq = true;
  const auto same_rate = mel_spectrogram(samples, 16000, settings, *filterbank);
  const auto filled = mel_spectrogram(samples, 8000, settings, *filterbank);
  ASSERT_TRUE(plain && same_rate && filled);
  // The source rate decides about filling and does not resample, so the two unfilled runs agree
  // bit for bit.
  EXPECT_EQ(bits_of(same_rate->values), bits_of(plain->values));
  std::vector<float> expected = plain->values;
  EXPECT_TRUE(apply_fill_highfreq(expected, 4, plain->n_frames, 8000, settings));
  EXPECT_EQ(bits_of(filled->values), bits_of(expected));
  // Without this, the comparison above would also hold if filling had left both copies untouched.
  EXPECT_NE(bits_of(filled->values), bits_of(plain->values));
}

}  // namespace
}  // namespace quorvel::audio
