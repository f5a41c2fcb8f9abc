// What a mel-spectrogram model keeps between requests (the grow-only
// workspace, the plan cache) and the checks made before a mel pass builds
// anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "quorvel/gpu/audio/mel_chunks.h"
#include "quorvel/gpu/audio/mel_pass_sizes.h"
#include "quorvel/gpu/audio/plan_cache.h"
#include "scoped_environment.h"

namespace quorvel::audio {
namespace {

// Checks the host-side arithmetic that sizes and splits a mel pass, then the device state that
// outlives one. Sizes are derived from a shape and segment offsets, a budget gives the segments
// per chunk, and the planner turns offsets into chunks with their own sample range and frame
// starts. These tests need no device and compare results mostly as text built by the two describe
// helpers. The device tests inject allocation and planning failures to show that a workspace or
// plan cache stays usable after one.
constexpr std::uint64_t k2To31 = std::uint64_t{1} << 31;

// Flattens either outcome into one string, so a single comparison covers the error text or every
// derived size.
std::string describe(const Result<MelPassSizes>& sizes) {
  if (!sizes) return sizes.error().display();
  const WorkspaceNeeds& needs = sizes->needs;
  return std::to_string(sizes->segments) + " segments × " + std::to_string(sizes->frames_per_segment) + " = " +
         std::to_string(sizes->total_frames) + " frames; windowed " + std::to_string(needs.windowed) + ", complex " +
         std::to_string(needs.complex) + ", power " + std::to_string(needs.power) + ", mel_col " +
         std::to_string(needs.mel_col) + ", mel_row " + std::to_string(needs.mel_row);
}

TEST(MelPassSizesTest, EveryBoundIsCheckedBeforeTheBuild) {
  struct Case {
    MelPassShape shape;  // n_fft, hop_length, n_mels, F, total_samples
    std::vector<std::uint64_t> offsets;
    std::string expected;
  };
  // In the first case 2 segments × 2 frames give 4 frames, hence 4 × 4 windowed floats, 4 × 3
  // complex bins and 4 × 3 mel values. Cases with two oversized values fix the order: n_fft and
  // the frame count are reported before total_samples. The power case is 2^20 frames × 2049 bins.
  // The last case is the largest accepted start: 2147482623 + 2 × 512 = 2147483647, exactly the
  // signed 32-bit maximum.
  const std::vector<Case> cases{
      {{4, 2, 3, 2, 10},
       {0, 4},
       "2 segments × 2 = 4 frames; windowed 16, complex 12, power 12, mel_col 12, mel_row 12"},
      {{k2To31, 2, 3, 2, k2To31},
       {0},
       "ONNX Runtime error: cuFFT n_fft 2147483648 > i32::MAX: out of range integral type conversion attempted"},
      {{4, 2, 3, k2To31, k2To31},
       {0},
       "ONNX Runtime error: cuFFT total_frames 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {{4, 2, 3, 2, k2To31},
       {0},
       "ONNX Runtime error: window_frame: total_samples 2147483648 > i32::MAX: out of range integral type "
       "conversion attempted"},
      {{4096, 1, 3, std::uint64_t{1} << 20, 10},
       {0},
       "ONNX Runtime error: power kernel total 2148532224 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {{4, 2, k2To31, 2, 10},
       {0},
       "ONNX Runtime error: mel_gemm: n_mels 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      // Segment 1's frames start at 2147483000, 2147483512 and 2147484024.
      {{512, 512, 3, 3, 2147483647},
       {0, 2147483000},
       "ONNX Runtime error: frame start 2147484024 exceeds i32::MAX (kernel boundary, ~12.4 h @ 48 kHz)"},
      {{512, 512, 3, 3, 2147483647},
       {0, 2147482623},
       "2 segments × 3 = 6 frames; windowed 3072, complex 1542, power 1542, mel_col 18, mel_row 18"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.expected);
    EXPECT_EQ(describe(mel_pass_sizes(test_case.shape, test_case.offsets)), test_case.expected);
  }
}

TEST(MelPassSizesTest, FrameStartsAreSegmentMajor) {
  const std::vector<std::uint64_t> offsets{0, 7};
  // Each start is the segment's offset plus the frame index times the hop of 2, with all frames of
  // one segment before the next: 7, 9 and 11 follow 0, 2 and 4.
  EXPECT_EQ(build_frame_starts(offsets, 3, 2), (std::vector<std::int32_t>{0, 2, 4, 7, 9, 11}));
}

TEST(MelChunksTest, TheBudgetBoundsSegmentsPerChunk) {
  // Per segment: 16 × 5 input floats (320 bytes); 5 frames of 512 + 3 × 257 +
  // 16 workspace floats and 16 × 5 model input floats (26300 bytes).
  const MelPassShape shape{.n_fft = 512, .hop_length = 256, .n_mels = 16, .frames_per_segment = 5, .total_samples = 0};
  // The largest 64-bit value switches a byte limit off, so each of the first three cases is
  // decided by one limit alone.
  constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    ChunkBudget budget;
    std::uint64_t expected;
  };
  // The tightest limit wins and divisions round down: 1000 / 320 gives 3, and 52600 / 26300 gives
  // exactly 2. The result never drops to 0, which would leave a chunk without segments and the
  // pass without progress.
  const std::vector<Case> cases{
      {{.input_bytes = 1000, .workspace_bytes = kAny, .max_segments = 100}, 3},
      {{.input_bytes = kAny, .workspace_bytes = 52600, .max_segments = 100}, 2},
      {{.input_bytes = kAny, .workspace_bytes = kAny, .max_segments = 7}, 7},
      // A segment larger than the budget still runs, alone.
      {{.input_bytes = 10, .workspace_bytes = 10, .max_segments = 7}, 1},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(segments_per_chunk(test_case.budget, shape), test_case.expected);
  }
}

// Prints the samples as a half-open range of positions in the recording, while the starts count
// from the chunk's first sample.
std::string describe(const MelChunk& chunk, std::uint64_t hop_length) {
  std::string text = "offsets";
  for (const std::uint64_t offset : chunk.offsets) text += " " + std::to_string(offset);
  text += ": " + std::to_string(chunk.sizes.total_frames) + " frames, step " +
          std::to_string(chunk.sizes.segment_step) + ", mel_col " + std::to_string(chunk.sizes.needs.mel_col) +
          ", mel_row " + std::to_string(chunk.sizes.needs.mel_row) + "; samples [" +
          std::to_string(chunk.first_sample) + ", " + std::to_string(chunk.first_sample + chunk.sample_count) +
          "); starts";
  for (const std::int32_t start : chunk_frame_starts(chunk, hop_length)) text += " " + std::to_string(start);
  return text;
}

TEST(MelChunksTest, ChunksReadTheirOwnSamplesFramedFromTheirFirst) {
  // 3 bands, n_fft 4, hop 2, F = 3; segments every 4 samples (two hops) over 21.
  const std::vector<std::uint64_t> offsets{0, 4, 8, 12, 16};
  struct Case {
    std::optional<std::uint64_t> shared_frame_step;
    std::vector<std::string> expected;
  };
  // Offsets 8 and 12 yield the same starts as 0 and 4, because starts are relative to the chunk.
  // Its samples run to the last start plus n_fft, 8 + 4 = 12 for the first chunk. With a step of
  // 2, two segments need 2 + 3 = 5 frames instead of 6, so mel_col falls to 5 × 3 = 15. mel_row
  // stays at 2 × 3 × 3 = 18, since each segment still gets a full slab.
  const std::vector<Case> cases{
      {std::nullopt,
       {"offsets 0 4: 6 frames, step 3, mel_col 18, mel_row 18; samples [0, 12); starts 0 2 4 4 6 8",
        "offsets 8 12: 6 frames, step 3, mel_col 18, mel_row 18; samples [8, 20); starts 0 2 4 4 6 8",
        // The last frame would end at 24: the recording's end cuts the samples.
        "offsets 16: 3 frames, step 3, mel_col 9, mel_row 9; samples [16, 21); starts 0 2 4"}},
      // Shared frames: frame 2 of a segment is frame 0 of the next.
      {2,
       {"offsets 0 4: 5 frames, step 2, mel_col 15, mel_row 18; samples [0, 12); starts 0 2 4 6 8",
        "offsets 8 12: 5 frames, step 2, mel_col 15, mel_row 18; samples [8, 20); starts 0 2 4 6 8",
        "offsets 16: 3 frames, step 2, mel_col 9, mel_row 9; samples [16, 21); starts 0 2 4"}},
  };
  for (const Case& test_case : cases) {
    const MelPassShape shape{.n_fft = 4,
                             .hop_length = 2,
                             .n_mels = 3,
                             .frames_per_segment = 3,
                             .total_samples = 21,
                             .shared_frame_step = test_case.shared_frame_step};
    // At most two segments go into a chunk, so five offsets split into 2, 2 and 1.
    auto chunks = plan_mel_chunks(shape, offsets, 2);
    ASSERT_TRUE(chunks) << chunks.error().display();
    std::vector<std::string> described;
    for (const MelChunk& chunk : *chunks) described.push_back(describe(chunk, 2));
    EXPECT_EQ(described, test_case.expected);
  }
}

TEST(MelChunksTest, ARefusedChunkFailsThePlanBeforeAnyRuns) {
  // The second chunk's last frame starts beyond the kernels' signed 32-bit range.
  const std::vector<std::uint64_t> offsets{0, 2147483000};
  // One segment per chunk makes the first chunk valid by itself, yet the whole plan is refused.
  // The limit applies to the position in the recording, 2147483000 + 2 × 512 = 2147484024, even
  // though a chunk's own starts count from its first sample.
  auto chunks = plan_mel_chunks({512, 512, 3, 3, 2147483647}, offsets, 1);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error().display(),
            "ONNX Runtime error: frame start 2147484024 exceeds i32::MAX (kernel boundary, ~12.4 h @ 48 kHz)");
}

TEST(MelChunksTest, SegmentsShareFramesWhenTheStrideIsWholeHopsBelowTheirLength) {
  struct Case {
    std::uint64_t stride;
    std::optional<std::uint64_t> expected;
  };
  // Hop 160, F = 198.
  const std::vector<Case> cases{{8000, 50}, {160, 1}, {8001, std::nullopt}, {31680, std::nullopt}, {31520, 197}};
  for (const Case& test_case : cases) {
    EXPECT_EQ(shared_frame_step(test_case.stride, 160, 198), test_case.expected) << test_case.stride;
  }
}

using DeviceStateTest = testing::AudioGpuTest;

TEST_F(DeviceStateTest, WorkspaceOnlyGrowsAndKeepsItsBufferWhenGrowingFails) {
  // Needs and capacity are counted in elements of the size given here, which is why the refused
  // growth to 8 below reports 32 bytes.
  WorkspaceBuf buffer(sizeof(float));
  ASSERT_TRUE(buffer.ensure(*stream_, 0, "power"));
  EXPECT_EQ(buffer.capacity(), 0u);
  ASSERT_TRUE(buffer.ensure(*stream_, 4, "power"));
  EXPECT_EQ(read_back(buffer.buffer()), std::vector<float>(4, 0.0f));
  const cuda::CUdeviceptr first = buffer.buffer().device_pointer();

  // A smaller need is met by the existing allocation, so the pointer and the capacity of 4 stay as
  // they were.
  ASSERT_TRUE(buffer.ensure(*stream_, 3, "power"));
  EXPECT_EQ(buffer.buffer().device_pointer(), first);
  {
    const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUDA_FAIL", "cuMemAlloc_v2:CUDA_ERROR_OUT_OF_MEMORY");
    const Result<void> grown = buffer.ensure(*stream_, 8, "power");
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().display(), "out of memory: 32 bytes could not be allocated");
  }
  // The old buffer is still there and still readable.
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_EQ(buffer.buffer().device_pointer(), first);
  EXPECT_EQ(read_back(buffer.buffer()).size(), 4u);

  // The earlier failure does not block a later attempt. Capacity becomes exactly the 6 requested,
  // with no rounding up, and the new buffer reads as zeros.
  ASSERT_TRUE(buffer.ensure(*stream_, 6, "power"));
  EXPECT_EQ(buffer.capacity(), 6u);
  EXPECT_EQ(read_back(buffer.buffer()), std::vector<float>(6, 0.0f));
}

TEST_F(DeviceStateTest, PlanCacheReusesRecentPlansAndDropsTheLeastRecent) {
  auto cufft = cuda::Cufft::load();
  ASSERT_TRUE(cufft) << cufft.error().display();
  PlanCache cache(*cufft, stream_, 8);
  auto first = cache.get_or_build_plan("chirps", 1);
  ASSERT_TRUE(first) << first.error().display();
  {
    // Cached lengths plan nothing; a new length does, and a failed plan is not kept.
    const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUFFT_FAIL", "cufftPlan1d:CUFFT_ALLOC_FAILED");
    // Planning is forced to fail here, so success proves that the plan came from the cache, and
    // the equal pointers show it is the same object.
    auto again = cache.get_or_build_plan("chirps", 1);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get(), first->get());
    auto refused = cache.get_or_build_plan("chirps", 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "out of memory: an unknown number of bytes could not be allocated");
  }
  // Length 2 was refused above and must now be built, which shows the failure was not remembered.
  // The loop adds kCapacity new lengths on top of length 1, one more than the cache holds, and
  // length 1 is the least recently used.
  for (std::uint64_t total_frames = 2; total_frames <= PlanCache::kCapacity + 1; ++total_frames) {
    ASSERT_TRUE(cache.get_or_build_plan("chirps", total_frames));
  }
  // Nine lengths were used: the first is gone from the cache but lives on where it is held.
  auto rebuilt = cache.get_or_build_plan("chirps", 1);
  ASSERT_TRUE(rebuilt) << rebuilt.error().display();
  // The evicted plan is still held by first, so its address cannot have been reused and differing
  // pointers really mean a new plan.
  EXPECT_NE(rebuilt->get(), first->get());
  const auto windowed = cuda::clone_htod<float>(*stream_, std::vector<float>(8, 1.0f), "upload").value();
  // An 8-point real transform has 5 complex bins, hence 10 floats.
  const auto spectrum = cuda::DeviceBuffer::alloc_zeros(*stream_, 10 * sizeof(float), "spectrum").value();
  ASSERT_TRUE((*first)->execute(windowed, spectrum));
  // Eight ones sum to 8 in bin 0, so the evicted plan still works for whoever holds it.
  EXPECT_EQ(read_back(spectrum)[0], 8.0f);
}

}  // namespace
}  // namespace quorvel::audio
