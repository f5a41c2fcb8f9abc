/*
 * Exercises the path from overlapping windows of class probabilities to timed segments. A grid is
 * sized from a recording, windows are added at absolute frames, and finishing it yields averages
 * in frame-by-class order. Those flat maps can then be averaged over members, merged class by
 * class with an auxiliary map, and turned into segments. Failures are compared by their full text,
 * so both the wording and the order of the checks are fixed here.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "quorvel/audio/frame_grid.h"
#include "quorvel/audio/frame_map_merges.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 0.5000001 is past the tie
// and gives 1. The value 2^63 is one above INT64_MAX, yet it is accepted and saturates to it.
TEST(FrameGridRounding, RoundsHalfToEvenWithinRange) {
  struct Case {
    double x;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{
           {2.5, 2}, {3.5, 4}, {6.25, 6}, {-2.5, -2}, {-0.5, 0}, {0.5000001, 1}, {9223372036854775808.0, INT64_MAX}}) {
    const auto rounded = FrameGrid::round_ties_even_i64(c.x);
    ASSERT_TRUE(rounded) << c.x << ": " << failure_text(rounded);
    EXPECT_EQ(*rounded, c.expected) << c.x;
  }
  const std::string outside = "Audio preprocessing error: frame index is non-finite or outside i64 range";
  // The unsigned variant reports the same range error even for -1.9e19, so the range check comes
  // before the check for a negative count.
  for (const double x : std::vector<double>{std::nan(""), INFINITY, 1.9e19, -1.9e19}) {
    EXPECT_EQ(failure_text(FrameGrid::round_ties_even_i64(x)), outside) << x;
    EXPECT_EQ(failure_text(FrameGrid::round_ties_even_usize(x)), outside) << x;
  }
  // Rounding comes before the sign check: -0.6 becomes -1, which is no frame count.
  EXPECT_EQ(failure_text(FrameGrid::round_ties_even_usize(-0.6)),
            "Audio preprocessing error: frame count is negative or outside usize range");
}

// The count is the duration times the frame rate, rounded: 160000 / 32000 * 48 = 240, and 1000 /
// 16000 * 100 = 6.25 gives 6. An empty recording is valid and has no frames.
TEST(FrameGrid, FrameCountFollowsTheRecording) {
  struct Case {
    std::uint64_t samples;
    std::uint32_t rate;
    float frame_rate_hz;
    std::size_t frames;
  };
  for (const Case& c :
       std::vector<Case>{{160000, 32000, 48.0f, 240}, {1000, 16000, 100.0f, 6}, {0, 16000, 100.0f, 0}}) {
    const auto grid = FrameGrid::new_from_samples(c.samples, c.rate, 3, c.frame_rate_hz);
    ASSERT_TRUE(grid) << failure_text(grid);
    EXPECT_EQ(grid->frames(), c.frames) << c.samples << " at " << c.rate;
  }
  struct Refusal {
    std::uint32_t rate;
    std::size_t classes;
    float frame_rate_hz;
    std::string text;
  };
  // Each row keeps the later arguments invalid as well, so its message shows which check comes
  // first: sample rate, then frame rate, then class count.
  const std::vector<Refusal> refusals = {
      {0, 0, kNaN, "Audio preprocessing error: sample_rate must be greater than 0"},
      {16000, 0, kNaN, "Invalid audio frame ensemble manifest: frame_rate_hz must be finite and positive"},
      {16000, 0, 0.0f, "Invalid audio frame ensemble manifest: frame_rate_hz must be finite and positive"},
      {16000, 0, kInf, "Invalid audio frame ensemble manifest: frame_rate_hz must be finite and positive"},
      {16000, 0, 48.0f, "Invalid audio frame ensemble manifest: frame grid class_count must be greater than 0"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(failure_text(FrameGrid::new_from_samples(16000, r.rate, r.classes, r.frame_rate_hz)), r.text);
  }
  // Frames times classes must fit in a size: SIZE_MAX / 2 would fit by itself, but three classes
  // push the product over.
  EXPECT_EQ(failure_text(FrameGrid::with_frame_count(SIZE_MAX / 2, 3, 48.0f)),
            "Audio preprocessing error: frame-grid value count overflowed usize");
}

// A window of `frames` x 1 class whose local frame l holds l.
std::vector<float> counting(std::size_t frames) {
  std::vector<float> values(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) values[frame] = static_cast<float>(frame);
  return values;
}

// Local frame l lands at start + l, and whatever falls outside the grid is dropped. With start -3,
// local frames 3 to 9 fill frames 0 to 6; with start 8, local frames 0 to 3 fill frames 8 to 11. A
// window wholly outside is accepted and adds nothing, and a start of INT64_MAX must not wrap round
// when a local frame is added to it.
TEST(FrameGrid, WindowsLandAtTheirAbsoluteFrames) {
  constexpr std::size_t kFrames = 12;
  struct Case {
    std::int64_t start;
    std::vector<float> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {-3, {3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0}},
      {kFrames - 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}},
      {kFrames, std::vector<float>(kFrames, 0.0f)},
      {-10, std::vector<float>(kFrames, 0.0f)},
      {INT64_MAX, std::vector<float>(kFrames, 0.0f)},
  };
  // clang-format on
  for (const Case& c : cases) {
    auto grid = FrameGrid::with_frame_count(kFrames, 1, 100.0f);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->accumulate(c.start, counting(10), 10)) << c.start;
    // finish is called on an rvalue, so each case builds a new grid and doesn't use it afterwards.
    EXPECT_EQ(std::move(*grid).finish(), c.expected) << "start " << c.start;
  }
}

// Each frame is divided by the number of windows that covered it. Frame 1 is covered twice, giving
// (0.2 + 0.6) / 2 and (1 + 0) / 2 = 0.5; frame 0 keeps its single values. Frame 2 has no window
// and must give 0 rather than the result of dividing by zero.
TEST(FrameGrid, OverlapsAverageAndUncoveredFramesGiveZero) {
  auto grid = FrameGrid::with_frame_count(3, 2, 100.0f);
  ASSERT_TRUE(grid);
  ASSERT_TRUE(grid->accumulate(0, std::vector<float>{0.2f, 1.0f, 0.2f, 1.0f}, 2));
  ASSERT_TRUE(grid->accumulate(1, std::vector<float>{0.6f, 0.0f}, 1));
  EXPECT_EQ(std::move(*grid).finish(),
            (std::vector<float>{0.2f, 1.0f, static_cast<float>((0.2 + 0.6000000238418579) / 2.0), 0.5f, 0.0f, 0.0f}));
}

TEST(FrameGrid, RefusedWindowsLeaveTheGridUnchanged) {
  auto grid = FrameGrid::with_frame_count(4, 2, 100.0f);
  ASSERT_TRUE(grid);
  ASSERT_TRUE(grid->accumulate(0, std::vector<float>{0.5f, 0.5f}, 1));
  EXPECT_EQ(failure_text(grid->accumulate(0, std::vector<float>{0.1f, 0.2f, 0.3f}, 2)),
            "Audio preprocessing error: member frame map has 3 values, expected 2 \u00d7 2 = 4");
  EXPECT_EQ(failure_text(grid->accumulate(0, std::vector<float>{0.9f, 0.9f, kNaN, 0.9f}, 2)),
            "ONNX Runtime error: audio ensemble member returned non-finite probabilities");
  // The product of frames and classes is checked for overflow before it is compared with the
  // number of values given.
  EXPECT_EQ(failure_text(grid->accumulate(0, std::vector<float>{}, SIZE_MAX)),
            "Audio preprocessing error: member frame-map value count overflowed usize");
  EXPECT_EQ(std::move(*grid).finish(), (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0, 0, 0}));
}

// The sum is divided by the number of members, so a member that gives 0 still pulls the mean down:
// (0.8 + 0 ) / 2 = 0.4.
TEST(MeanMemberGrids, AveragesOverEveryMember) {
  const std::vector<std::vector<float>> grids = {{0.8f, 0.1f}, {0.0f, 0.3f}};
  EXPECT_EQ(*mean_member_grids(grids, 1, 2), (std::vector<float>{0.4f, (0.1f + 0.3f) / 2.0f}));
  const std::vector<std::vector<float>> three = {{0.1f}, {0.2f}, {0.4f}};
  // Float addition depends on order, so the expected value repeats it: start at zero, add the
  // members in list order, divide once at the end.
  EXPECT_EQ(*mean_member_grids(three, 1, 1), (std::vector<float>{((0.0f + 0.1f) + 0.2f + 0.4f) / 3.0f}));

  EXPECT_EQ(failure_text(mean_member_grids({}, 1, 1)),
            "Invalid audio frame ensemble manifest: audio frame ensemble produced no contributing member grids");
  EXPECT_EQ(failure_text(mean_member_grids(grids, SIZE_MAX, 2)),
            "Audio preprocessing error: ensemble frame-map value count overflowed usize");
  // The first grid has the right size, so the message shows that later members are measured too.
  const std::vector<std::vector<float>> uneven = {{0.1f, 0.2f}, {0.3f}};
  EXPECT_EQ(failure_text(mean_member_grids(uneven, 1, 2)),
            "Audio preprocessing error: member grid has 1 values, expected 2");
}

TEST(MergeFrameMapMax, TakesTheLargerValueInCommonFrames) {
  // Primary: 3 frames x 3 classes; auxiliary: 2 frames x 1 class.
  std::vector<float> primary = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, kNaN, 0.7f, 0.8f, 0.1f};
  const std::vector<float> auxiliary = {0.9f, 0.0f};
  // A pair names the auxiliary class first and the primary class second, so auxiliary class 0 goes
  // into primary class 2.
  const std::vector<MergePair> pairs = {{0, 2}};
  ASSERT_TRUE(merge_frame_map_max(primary, 3, auxiliary, 1, pairs));
  // Frame 0 takes 0.9 over 0.3. In frame 1 the NaN gives way to the auxiliary 0.0, and frame 2 has
  // no auxiliary frame, so its 0.1 stays. Comparing bits also tells 0.0 from -0.0.
  EXPECT_EQ(testing::bits_of(primary), testing::bits_of({0.1f, 0.2f, 0.9f, 0.4f, 0.5f, 0.0f, 0.7f, 0.8f, 0.1f}));

  std::vector<float> unchanged = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(merge_frame_map_max(unchanged, 3, auxiliary, 1, {}));
  EXPECT_EQ(unchanged, (std::vector<float>{0.1f, 0.2f, 0.3f}));

  // Pairs before the failing one stay applied.
  const std::vector<float> three_classes = {0.9f, 0.9f, 0.9f};
  // The first pair raises class 0 from 0.1 to 0.9 before the second fails on its source index. A
  // caller that gets an error therefore can't assume the primary map is untouched.
  const std::vector<MergePair> second_fails = {{1, 0}, {5, 0}};
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 3, three_classes, 3, second_fails)),
            "Invalid audio frame ensemble manifest: auxiliary merge index out of range: from=5/3, to=0/3");
  EXPECT_EQ(unchanged, (std::vector<float>{0.9f, 0.2f, 0.3f}));
  const std::vector<MergePair> bad_target = {{0, 3}};
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 3, three_classes, 3, bad_target)),
            "Invalid audio frame ensemble manifest: auxiliary merge index out of range: from=0/3, to=3/3");

  const std::string dimensions = "Audio preprocessing error: invalid frame-map dimensions for auxiliary merge";
  // Neither class count may be zero, and each map must divide evenly into frames: three values
  // can't be split into rows of two. In the third call target 2 is also out of range for two
  // classes, but the dimension message wins.
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 0, auxiliary, 1, pairs)), dimensions);
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 3, auxiliary, 0, pairs)), dimensions);
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 2, auxiliary, 1, pairs)), dimensions);
  EXPECT_EQ(failure_text(merge_frame_map_max(unchanged, 3, three_classes, 2, pairs)), dimensions);
}

TEST(FrameMapToSegments, OneSegmentPerFrameWithAClass) {
  const std::vector<std::string> labels = {"wren", "owl"};
  const std::vector<float> frame_map = {0.1f, 0.2f, 0.6f, 0.9f, 0.0f, 0.5f};
  // Frame 0 stays below the threshold and gives no segment. In frame 1 both classes pass, but only
  // the higher, owl, is listed, with 1 as the last argument. Frame 2 has exactly 0.5, so the
  // threshold itself counts as a hit.
  const auto segments = frame_map_to_segments(frame_map, 2, labels, 48.0f, 0.5f, MultiLabelActivation::None, 1);
  ASSERT_TRUE(segments) << failure_text(segments);
  const float frame_seconds = 1.0f / 48.0f;
  // Frame f spans f / 48 to (f + 1) / 48 seconds. The two owl frames touch but stay separate
  // segments.
  EXPECT_EQ(*segments, (std::vector<AudioSegment>{
                           {0.020833334f, 0.041666668f, 0.9f, {{1, "owl", 0.9f}}},
                           {2.0f * frame_seconds, 3.0f * frame_seconds, 0.5f, {{1, "owl", 0.5f}}},
                       }));

  // Seven values don't divide into three classes, and the empty label list would not match either;
  // the dimensions are reported first.
  EXPECT_EQ(failure_text(
                frame_map_to_segments(std::vector<float>(7, 0.5f), 3, {}, 48.0f, 0.5f, MultiLabelActivation::None, 1)),
            "Audio preprocessing error: invalid frame-map dimensions for segment conversion");
  EXPECT_EQ(failure_text(frame_map_to_segments(frame_map, 0, labels, 48.0f, 0.5f, MultiLabelActivation::None, 1)),
            "Audio preprocessing error: invalid frame-map dimensions for segment conversion");
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(failure_text(frame_map_to_segments(std::vector<float>(8, 0.5f), 4, three, 48.0f, 0.5f,
                                               MultiLabelActivation::None, 1)),
            "Invalid audio frame ensemble manifest: label count 3 does not match class count 4");
  // Without an activation the values are taken as probabilities already, so 1.5 is refused rather
  // than clamped.
  EXPECT_EQ(failure_text(frame_map_to_segments(std::vector<float>{0.5f, 1.5f}, 2, labels, 48.0f, 0.5f,
                                               MultiLabelActivation::None, 1)),
            "ONNX Runtime error: multi-label activation='none' requires probabilities in [0, 1], got 1.5 at class 1");
}

}  // namespace
}  // namespace quorvel::audio
