/*
 * Tests the arithmetic that cuts a recording into segments. Durations in seconds are validated and
 * rounded to a segment length and a stride in samples; from these follow the segment offsets,
 * their count and the time range of each segment. The error cases fix the order of validation. The
 * others concentrate on boundaries: exact fits, short or empty recordings, and values at the limit
 * of 64 bits.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "quorvel/audio/segment_windows.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(ValidateAudioWindowParams, ConvertsDurationsToSampleCounts) {
  struct Case {
    float segment_s, stride_s, threshold;
    SegmentWindow expected;
  };
  // Thresholds 0 and 1 are both accepted, as the range includes its ends.
  const std::vector<Case> cases = {
      {1.0f, 0.5f, 0.5f, {16000, 8000}},
      {1.0f, 0.5f, 0.0f, {16000, 8000}},
      {1.0f, 0.5f, 1.0f, {16000, 8000}},
      // 0.5 samples round up to 1.
      {1.0f, 0.5f / 16000.0f, 0.5f, {16000, 1}},
  };
  for (const Case& c : cases) {
    const auto window = validate_audio_window_params(16000, 512, c.segment_s, c.stride_s, c.threshold);
    ASSERT_TRUE(window) << failure_text(window);
    EXPECT_EQ(*window, c.expected);
  }
}

TEST(ValidateAudioWindowParams, ReportsTheFirstFailingCheck) {
  struct Case {
    std::uint32_t sample_rate, n_fft;
    float segment_s, stride_s;
    // Double, unlike the durations: a float field would round 1 + 2^-52 to the valid value 1
    // before the call.
    double threshold;
    std::string text;
  };
  // The opening rows pass NaN for the later arguments, so their messages also show that the
  // earlier check ran first. 3e38 at 1 Hz is finite in single precision but far above a 64-bit
  // count, and it gets the same message as a product that overflows to infinity. 0.00003 × 16000 =
  // 0.48 rounds to 0 samples.
  const std::vector<Case> cases = {
      {0, 0, kNaN, kNaN, kNaN, "audio sample_rate must be greater than 0"},
      {16000, 1, kNaN, kNaN, kNaN, "audio n_fft must be at least 2, got 1"},
      {16000, 512, 0.0f, kNaN, kNaN, "segment_duration_s must be finite and > 0, got 0"},
      {16000, 512, -1.0f, kNaN, kNaN, "segment_duration_s must be finite and > 0, got -1"},
      {16000, 512, kInf, 1.0f, 0.5f, "segment_duration_s must be finite and > 0, got inf"},
      {16000, 512, 1.0f, kNaN, kNaN, "stride_s must be finite and > 0, got NaN"},
      {16000, 512, 1.0f, 0.5f, 1.0001, "confidence_threshold must be finite and in [0,1], got 1.0001"},
      // Judged as given: it would narrow to 1 in single precision.
      {16000, 512, 1.0f, 0.5f, 1.0 + 0x1p-52,
       "confidence_threshold must be finite and in [0,1], got 1.0000000000000002"},
      {16000, 512, 1.0f, 0.5f, kNaN, "confidence_threshold must be finite and in [0,1], got NaN"},
      {16000, 512, 1.0f, 0.5f, -0.25, "confidence_threshold must be finite and in [0,1], got -0.25"},
      // Large values: the fewest significant digits that read back, then zeros.
      {16000, 512, 1.0f, 0.5f, 1.2345678901234567e20,
       "confidence_threshold must be finite and in [0,1], got 123456789012345670000"},
      {1, 512, 3e38f, 0.5f, 0.5f,
       "segment_duration_s * sample_rate must produce a finite sample count, got 3" + std::string(38, '0')},
      {4294967295u, 512, 3e38f, 0.5f, 0.5f,
       "segment_duration_s * sample_rate must produce a finite sample count, got inf"},
      {4294967295u, 512, 1.0f, 3e38f, 0.5f, "stride_s * sample_rate must produce a finite sample count, got inf"},
      {16000, 512, 0.00003f, 0.5f, 0.5f, "segment duration results in 0 samples"},
      {16000, 2, 1.0f, 0.00003f, 0.5f, "segment stride results in 0 samples"},
      {16000, 512, 0.03f, 0.5f, 0.5f,
       "segment_samples (480) must be >= n_fft (512) \u2014 adjust segment_duration_s or n_fft in the audio manifest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(validate_audio_window_params(c.sample_rate, c.n_fft, c.segment_s, c.stride_s, c.threshold)),
              "Invalid manifest: " + c.text);
  }
}

TEST(RoundedSampleCount, RoundsHalvesAwayAndSaturates) {
  EXPECT_EQ(rounded_sample_count(0.49f), 0u);
  EXPECT_EQ(rounded_sample_count(0.5f), 1u);
  // Rounding halves to even would give 2 here.
  EXPECT_EQ(rounded_sample_count(2.5f), 3u);
  // Negative input and NaN become 0; converting either straight to an unsigned integer would be
  // undefined behaviour.
  EXPECT_EQ(rounded_sample_count(-3.0f), 0u);
  EXPECT_EQ(rounded_sample_count(kNaN), 0u);
  // 2^64 itself, which a plain conversion could not hold.
  EXPECT_EQ(rounded_sample_count(18446744073709551616.0f), UINT64_MAX);
}

TEST(ComputeSegmentOffsets, StopsAtTheFirstSegmentReachingTheEnd) {
  struct Case {
    std::uint64_t total, segment, stride;
    std::vector<std::uint64_t> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {10, 4, 2, {0, 2, 4, 6}},
      {11, 4, 2, {0, 2, 4, 6, 8}},
      {3, 4, 2, {0}},
      {0, 4, 2, {}},
      {10, 3, 5, {0, 5}},
      {4, 4, 4, {0}},
      {5, 4, UINT64_MAX, {0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // With 10 samples, segment 4 and stride 2, the segment at 6 ends at 10 and is the last; with
    // 11 samples one more starts at 8 and runs past the end. For 10, 3, 5 the stride leaves gaps,
    // and the walk stops because the next offset, 10, is already outside. A recording shorter than
    // a segment still gets one, an empty one gets none.
    EXPECT_EQ(compute_segment_offsets(c.total, c.segment, c.stride), c.expected)
        << c.total << " samples, segment " << c.segment << ", stride " << c.stride;
  }
}

TEST(SegmentCount, CountsWhatTheOffsetsWouldHold) {
  // The ranges include recordings shorter than a segment and strides longer than one, so the count
  // is compared with the real list in those corner cases too.
  for (std::uint64_t total = 0; total <= 40; ++total) {
    for (std::uint64_t segment = 1; segment <= 9; ++segment) {
      for (std::uint64_t stride = 1; stride <= 12; ++stride) {
        EXPECT_EQ(segment_count(total, segment, stride), compute_segment_offsets(total, segment, stride).size())
            << total << " samples, segment " << segment << ", stride " << stride;
      }
    }
  }
  // A one-sample stride over an hour at 48 kHz: counted, not built.
  EXPECT_EQ(segment_count(172'800'000, 144'000, 1), 172'656'001u);
}

TEST(SegmentTimeRange, ClipsTheLastSegmentToTheRecording) {
  // The segment would end at sample 12, but the recording has 11, so its end is 11 / 16000 =
  // 0.0006875 s.
  EXPECT_EQ(segment_time_range(8, 4, 11, 16000), (TimeRange{0.0005f, 0.0006875f}));
  EXPECT_EQ(segment_time_range(0, 16000, 48000, 16000), (TimeRange{0.0f, 1.0f}));
  // In 64 bits 10 + UINT64_MAX wraps to 9; the end must still be the recording's, 20 / 10 = 2 s.
  EXPECT_EQ(segment_time_range(10, UINT64_MAX, 20, 10), (TimeRange{1.0f, 2.0f}));
}

}  // namespace
}  // namespace quorvel::audio
