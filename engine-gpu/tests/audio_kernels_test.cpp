// The GPU log-mel front-end's kernels, compiled by the real NVRTC and run on
// the stand-in driver, against values worked out by hand; and the launchers'
// refusals, which queue nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/kernels/audio_launchers.h"
#include "scoped_environment.h"

namespace quorvel::kernels {
namespace {

// Runs the window, power, transpose and decibel kernels one at a time on tiny buffers and compares
// what they leave on the device, mostly bit for bit. Each test uploads its inputs, calls a
// launcher with the stream and the matching compiled kernel, and reads the output back; the
// decibel kernel alone works in place on its input. Output buffers of the other kernels are
// pre-filled with negative values that the expected results do not contain. Refusals are tested
// while kernel launches are forced to fail, so a call that wrongly reached the driver would return
// the wrong error.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;

// The host's single-precision decibels of a power value above the 1e-10 clamp.
float decibels(float power) { return 10.0f * std::log10(power); }

// Compiles the kernels anew for every test, after the base fixture's SetUp, since compilation
// needs the context.
class AudioKernelsTest : public testing::AudioGpuTest {
 protected:
  void SetUp() override {
    AudioGpuTest::SetUp();
    auto compiled = AudioKernels::compile(context_);
    ASSERT_TRUE(compiled) << compiled.error().display();
    kernels_.emplace(std::move(*compiled));
  }

  // Optional because the kernels cannot exist when the fixture is constructed; SetUp fills it, or
  // ends the test at its assertion if compilation fails.
  std::optional<AudioKernels> kernels_;
};

TEST_F(AudioKernelsTest, WindowFrameReadsZerosOutsideTheRecording) {
  const auto samples = upload<float>({1.0f, 2.0f, 3.0f});
  // A frame from 0 longer than the recording, one starting on its last sample.
  const auto starts = upload<std::int32_t>({0, 2});
  // Four distinct weights, so a sample multiplied by the wrong window position gives a visibly
  // wrong product.
  const auto hann = upload<float>({0.5f, 1.0f, 2.0f, 0.25f});
  const auto windowed = upload<float>(std::vector<float>(8, -7.0f));
  ASSERT_TRUE(window_frame_gpu(*stream_, kernels_->window_frame, samples, starts, hann, windowed, 4, 2, 3));
  // Frame 0 is 1 × 0.5, 2 × 1 and 3 × 2, then 0 because position 3 is past the three samples.
  // Frame 1 starts at sample 2, so only its first value, 3 × 0.5 = 1.5, comes from the recording.
  EXPECT_EQ(read_back(windowed), (std::vector<float>{0.5f, 2.0f, 6.0f, 0.0f, 1.5f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(AudioKernelsTest, PowerIsTheSumOfSeparatelyRoundedSquares) {
  // Values whose fused multiply-add would round differently from two products and a sum.
  const std::vector<float> pairs{3.0f, 4.0f, 1.1f, 2.3f, 0.1f, 1.0e-3f, 1.0f / 3.0f, 2.0f / 3.0f, 0.0f, 0.0f};
  std::vector<float> expected;
  for (std::size_t bin = 0; bin < pairs.size(); bin += 2) {
    // Each square is stored as its own float before the addition, giving three roundings. The
    // comparison below is exact, so a kernel that fused a product into the sum could differ in the
    // last bit and fail.
    const float re_squared = pairs[bin] * pairs[bin];
    const float im_squared = pairs[bin + 1] * pairs[bin + 1];
    expected.push_back(re_squared + im_squared);
  }
  const auto spectrum = upload(pairs);
  const auto power = upload<float>(std::vector<float>(5, -1.0f));
  ASSERT_TRUE(power_gpu(*stream_, kernels_->power, spectrum, power, 5, 1));
  EXPECT_EQ(read_back(power), expected);
}

TEST_F(AudioKernelsTest, TransposeTurnsEachSlabRowMajor) {
  // Two segments of n_mels 2 × F 3, each value naming (segment, band, frame).
  const auto column_major = upload<float>({0, 10, 1, 11, 2, 12, 100, 110, 101, 111, 102, 112});
  const auto row_major = upload<float>(std::vector<float>(12, -1.0f));
  // Band b of frame f moves from f × 2 + b to b × 3 + f within its slab of six. The value 10 (band
  // 1, frame 0) goes from index 1 to index 3.
  ASSERT_TRUE(transpose_per_segment_gpu(*stream_, kernels_->transpose, column_major, row_major, 2, 2, 3));
  EXPECT_EQ(read_back(row_major), (std::vector<float>{0, 1, 2, 10, 11, 12, 100, 101, 102, 110, 111, 112}));
}

TEST_F(AudioKernelsTest, SegmentsSharingFramesEachGetTheirOwnSlab) {
  // Four frames of n_mels 2, each value naming (band, frame); three segments of
  // F 2, one frame apart: frames 0-1, 1-2 and 2-3.
  const auto column_major = upload<float>({0, 10, 1, 11, 2, 12, 3, 13});
  const auto row_major = upload<float>(std::vector<float>(12, -1.0f));
  // The trailing 1 is the distance between segment starts in frames; the test above omits it and
  // gets slabs lying back to back. Segment 1 therefore reads from index 1 × 2 = 2, taking 1, 11,
  // 2, 12 and writing 1, 2, 11, 12. The input holds 8 values but the output needs 3 × 2 × 2 = 12,
  // because shared frames are copied into each segment.
  ASSERT_TRUE(transpose_per_segment_gpu(*stream_, kernels_->transpose, column_major, row_major, 3, 2, 2, 1));
  EXPECT_EQ(read_back(row_major), (std::vector<float>{0, 1, 10, 11, 1, 2, 11, 12, 2, 3, 12, 13}));
}

TEST_F(AudioKernelsTest, DecibelsFloorEachSegmentAtItsOwnMaximum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Three segments of n_mels 2 × F 2: maximum 0 dB (−90 dB floored at −80);
  // maximum −50 dB (−90 dB kept, the floor is −130); all zero (−100 dB, whatever
  // top_db). The first also holds a not-a-number, which stays one, and
  // exactly 1e-10, which is −100 dB before the floor.
  const auto mel = upload<float>({1.0f, 1.0e-9f, nan, 1.0e-10f, 1.0e-5f, 1.0e-9f, 1.0e-6f, 1.0e-5f, 0, 0, 0, 0});
  // Arguments after the buffer are segments, bands, top_db and frames per segment. The buffer is
  // both input and output, so the maximum has to come from the power values before they are
  // replaced.
  ASSERT_TRUE(power_to_db_gpu(*stream_, kernels_->power_to_db, mel, 3, 2, 80.0f, 2));
  const std::vector<float> db = read_back(mel);
  EXPECT_EQ(db[0], 0.0f);
  EXPECT_EQ(db[1], -80.0f);
  EXPECT_TRUE(std::isnan(db[2]));
  // The floor stays at −80 although the segment holds a not-a-number, so that value must not take
  // part in the maximum.
  EXPECT_EQ(db[3], -80.0f);
  EXPECT_EQ(std::vector<float>(db.begin() + 4, db.begin() + 8),
            (std::vector<float>{decibels(1.0e-5f), decibels(1.0e-9f), decibels(1.0e-6f), decibels(1.0e-5f)}));
  // The exact comparison above relies on the host helper, so this checks one of its values against
  // the known −90 dB, with room for single-precision rounding.
  EXPECT_NEAR(db[5], -90.0f, 1e-4f);
  // Zeros are clamped to 1e-10, which is −100 dB. The segment's maximum is then also −100 and its
  // floor −180, so nothing is raised.
  EXPECT_EQ(std::vector<float>(db.begin() + 8, db.end()), std::vector<float>(4, -100.0f));
}

TEST_F(AudioKernelsTest, DecibelMaximumSpansTheWholeSlabBeyondOneBlock) {
  // 3 bands × 300 frames: every thread of the block strides over several values,
  // and the slab's maximum sits in the last of them.
  constexpr std::size_t kSlab = 900;
  // The background is far below either floor, so after conversion it shows the floor itself and
  // with it the maximum that the kernel found.
  std::vector<float> values(2 * kSlab, 1.0e-12f);
  // The two peaks sit on either side of the slab boundary, at indices 899 and 900. A scan that
  // stopped early would miss the 100, and one that started segment 1 a value too soon would pick
  // it up.
  values[kSlab - 1] = 100.0f;  // 20 dB, segment 0
  values[kSlab] = 1.0e-3f;     // −30 dB, segment 1
  const auto mel = upload(values);
  ASSERT_TRUE(power_to_db_gpu(*stream_, kernels_->power_to_db, mel, 2, 3, 30.0f, 300));
  const std::vector<float> db = read_back(mel);
  EXPECT_EQ(db[kSlab - 1], decibels(100.0f));
  // With top_db 30 the floors are 20 − 30 = −10 dB for segment 0 and −30 − 30 = −60 dB for segment
  // 1.
  EXPECT_EQ(db[0], decibels(100.0f) - 30.0f);
  EXPECT_EQ(db[kSlab], decibels(1.0e-3f));
  EXPECT_EQ(db[2 * kSlab - 1], decibels(1.0e-3f) - 30.0f);
}

TEST_F(AudioKernelsTest, RefusalsAndEmptyWorkQueueNothing) {
  const auto buffer = upload<float>(std::vector<float>(4, 5.0f));
  const auto starts = upload<std::int32_t>({0});
  const AudioKernels& k = *kernels_;
  const cuda::CudaStream& s = *stream_;
  struct Case {
    const char* name;
    // Deferred so that the launcher runs inside the loop below, while the injected launch failure
    // is in force. The lambdas capture by reference, so the buffers, kernels and stream must
    // outlive the table.
    std::function<Result<void>()> launch;
    const char* expected;  // null: succeeds without a launch
  };
  // The shift 1u << 31 is one past the signed 32-bit maximum and kTooLarge is one past the
  // unsigned one. Most refusals also pass oversized values for arguments checked later, so the
  // message proves the order: window_frame checks n_fft, total_samples, then total_frames. The
  // power kernel limits the product, 2^20 × 2049 = 2148532224. For 2^32 × 2^32 the message shows
  // the largest 64-bit value, so the product saturates; wrapping would give 0 and pass as empty
  // work.
  const std::vector<Case> cases{
      {"no frames", [&] { return window_frame_gpu(s, k.window_frame, buffer, starts, buffer, buffer, 4, 0, 4); },
       nullptr},
      {"no bins", [&] { return power_gpu(s, k.power, buffer, buffer, 3, 0); }, nullptr},
      {"no segments to transpose", [&] { return transpose_per_segment_gpu(s, k.transpose, buffer, buffer, 0, 2, 2); },
       nullptr},
      {"no segments to convert", [&] { return power_to_db_gpu(s, k.power_to_db, buffer, 0, 2, 80.0f, 2); }, nullptr},
      {"n_fft",
       [&] {
         return window_frame_gpu(s, k.window_frame, buffer, starts, buffer, buffer, 1u << 31, kTooLarge, kTooLarge);
       },
       "ONNX Runtime error: window_frame: n_fft 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {"total_samples",
       [&] { return window_frame_gpu(s, k.window_frame, buffer, starts, buffer, buffer, 4, kTooLarge, 1u << 31); },
       "ONNX Runtime error: window_frame: total_samples 2147483648 > i32::MAX: out of range integral type "
       "conversion attempted"},
      {"total_frames",
       [&] { return window_frame_gpu(s, k.window_frame, buffer, starts, buffer, buffer, 4, kTooLarge, 4); },
       "ONNX Runtime error: window_frame: total_frames > u32: out of range integral type conversion attempted"},
      {"power total", [&] { return power_gpu(s, k.power, buffer, buffer, 1u << 20, 2049); },
       "ONNX Runtime error: power kernel total 2148532224 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {"power total beyond 64 bits", [&] { return power_gpu(s, k.power, buffer, buffer, kTooLarge, kTooLarge); },
       "ONNX Runtime error: power kernel total 18446744073709551615 > i32::MAX: out of range integral type "
       "conversion attempted"},
      {"transpose n_mels",
       [&] { return transpose_per_segment_gpu(s, k.transpose, buffer, buffer, kTooLarge, 1u << 31, 1u << 31); },
       "ONNX Runtime error: transpose: n_mels 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {"transpose frames",
       [&] { return transpose_per_segment_gpu(s, k.transpose, buffer, buffer, kTooLarge, 2, 1u << 31); },
       "ONNX Runtime error: transpose: frames_per_seg 2147483648 > i32::MAX: out of range integral type "
       "conversion attempted"},
      {"transpose step",
       [&] { return transpose_per_segment_gpu(s, k.transpose, buffer, buffer, kTooLarge, 2, 2, 1u << 31); },
       "ONNX Runtime error: transpose: segment_step 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {"transpose segments", [&] { return transpose_per_segment_gpu(s, k.transpose, buffer, buffer, kTooLarge, 2, 2); },
       "ONNX Runtime error: transpose: n_segments > u32: out of range integral type conversion attempted"},
      {"decibel n_mels",
       [&] { return power_to_db_gpu(s, k.power_to_db, buffer, kTooLarge, 1u << 31, 80.0f, 1u << 31); },
       "ONNX Runtime error: power_to_db: n_mels 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {"decibel frames", [&] { return power_to_db_gpu(s, k.power_to_db, buffer, kTooLarge, 2, 80.0f, 1u << 31); },
       "ONNX Runtime error: power_to_db: frames_per_segment 2147483648 > i32::MAX: out of range integral type "
       "conversion attempted"},
      {"decibel segments", [&] { return power_to_db_gpu(s, k.power_to_db, buffer, kTooLarge, 2, 80.0f, 2); },
       "ONNX Runtime error: power_to_db: total_segments > u32: out of range integral type conversion attempted"},
  };
  // A launch that got through would fail here and name itself.
  const testing::ScopedEnvironment no_launch("QUORVEL_STANDIN_CUDA_FAIL", "cuLaunchKernel:CUDA_ERROR_LAUNCH_FAILED");
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Result<void> outcome = test_case.launch();
    if (test_case.expected == nullptr) {
      EXPECT_TRUE(outcome) << outcome.error().display();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().display(), test_case.expected);
    }
  }
  // One buffer served as input and output in every case, so any write at all would have changed
  // these fives.
  EXPECT_EQ(read_back(buffer), std::vector<float>(4, 5.0f));
}

TEST_F(AudioKernelsTest, FailedLaunchNamesTheKernel) {
  const auto mel = upload<float>({1.0f});
  // Armed after the upload and scoped to this test, so the only driver call it can hit here is the
  // kernel launch.
  const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUDA_FAIL", "cuLaunchKernel:CUDA_ERROR_LAUNCH_FAILED");
  const Result<void> outcome = power_to_db_gpu(*stream_, kernels_->power_to_db, mel, 1, 1, 80.0f, 1);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(),
            "ONNX Runtime error: launch power_to_db: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)");
}

}  // namespace
}  // namespace quorvel::kernels
