/*
 * Checks the two steps that turn a multi-label model's output into timed results.
 * multi_label_classes applies the activation, keeps classes at or above the threshold, sorts them
 * and cuts the list to max_classes. audio_frame_time_range maps a frame of a window to seconds in
 * the recording. Refusals of the first carry a text, while the second answers with an empty
 * optional.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "quorvel/audio/multi_label.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr auto kSigmoid = MultiLabelActivation::Sigmoid;
constexpr auto kNone = MultiLabelActivation::None;

const std::vector<std::string> kLabels = {"wren", "robin", "owl", "jay", "crow", "lark"};

// The first count labels, which must be no more than the six in kLabels.
std::vector<std::string> labels(std::size_t count) { return {kLabels.begin(), kLabels.begin() + count}; }

// Builds an expected class whose label follows from its index, so a result with a mismatched label
// fails the comparison.
AudioClass kept(std::uint32_t index, float probability) { return {index, kLabels[index], probability}; }

TEST(MultiLabelClasses, KeepsClassesAtTheThresholdBestFirst) {
  struct Case {
    const char* name;
    std::vector<float> values;
    MultiLabelActivation activation;
    std::uint64_t max_classes;
    float threshold;
    std::vector<AudioClass> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"logit 0 at 0.5", {0.0f}, kSigmoid, 1, 0.5f, {kept(0, 0.5f)}},
      {"logit 0 just below", {0.0f}, kSigmoid, 1, 0.5000001f, {}},
      {"exp underflows to 0", {-200.0f}, kSigmoid, 1, 0.0f, {kept(0, 0.0f)}},
      {"exp underflow below any threshold", {-200.0f}, kSigmoid, 1, 1e-30f, {}},
      {"large logit", {100.0f}, kSigmoid, 1, 1.0f, {kept(0, 1.0f)}},
      {"probability 1 accepted", {1.0f}, kNone, 1, 1.0f, {kept(0, 1.0f)}},
      {"threshold 1 keeps only exact 1", {0.99999994f, 1.0f}, kNone, 2, 1.0f, {kept(1, 1.0f)}},
      {"-0 ranks after +0", {-0.0f, 0.0f}, kNone, 2, 0.0f, {kept(1, 0.0f), kept(0, -0.0f)}},
      {"top three of five, ties by index",
       {0.6f, 0.9f, 0.6f, 0.6f, 0.95f, 0.1f}, kNone, 3, 0.5f, {kept(4, 0.95f), kept(1, 0.9f), kept(0, 0.6f)}},
      {"no classes", {}, kNone, 1, 0.5f, {}},
      {"one of six that all reach the threshold",
       {0.7f, 0.8f, 0.9f, 0.6f, 0.75f, 0.85f}, kNone, 1, 0.5f, {kept(2, 0.9f)}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto classes =
        multi_label_classes(c.values, c.activation, c.max_classes, labels(c.values.size()), c.threshold);
    ASSERT_TRUE(classes) << c.name << ": " << failure_text(classes);
    EXPECT_EQ(*classes, c.expected) << c.name;
    // What a frame keeps lasts the whole recording: room for the kept classes only.
    EXPECT_EQ(classes->capacity(), classes->size()) << c.name;
    // Two-element results include the pair of signed zeros, whose order is part of the sorting
    // rule.
    if (c.expected.size() == 2 && classes->size() == 2) {
      // Equality cannot tell -0 from +0; the sign must still be in order.
      EXPECT_EQ(testing::bits_of({(*classes)[0].probability, (*classes)[1].probability}),
                testing::bits_of({c.expected[0].probability, c.expected[1].probability}))
          << c.name;
    }
  }
}

// The early cases break several rules at once to fix the order: threshold, then max_classes, then
// the label count, then the values. The texts also fix how floats are printed, with the shortest
// digits that identify the value and no exponent, so 3e38 appears as a 3 and 38 zeros. In the last
// case infinity comes after five good values although one class is wanted, so all values must be
// inspected. Its sigmoid would be 1, so the raw value has to be tested.
TEST(MultiLabelClasses, RefusesWithTheFirstFailingCheck) {
  struct Case {
    std::vector<float> values;
    MultiLabelActivation activation;
    std::uint64_t max_classes;
    std::size_t label_count;
    float threshold;
    std::string text;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{kNaN}, kNone, 0, 0, 1.5f,
       "Invalid manifest: multi-label confidence threshold must be finite and in [0, 1], got 1.5"},
      {{kNaN}, kNone, 0, 0, kNaN,
       "Invalid manifest: multi-label confidence threshold must be finite and in [0, 1], got NaN"},
      {{kNaN}, kNone, 0, 0, 123456789.0f,
       "Invalid manifest: multi-label confidence threshold must be finite and in [0, 1], got 123456790"},
      {{kNaN}, kNone, 0, 0, 0.5f, "Invalid manifest: multi-label max_classes must be >= 1"},
      {{0.1f, 0.2f, 0.3f}, kNone, 1, 4, 0.5f,
       "ONNX Runtime error: multi-label output has 3 classes but labels file has 4 entries"},
      {{1.0000001f}, kNone, 1, 1, 0.5f,
       "ONNX Runtime error: multi-label activation='none' requires probabilities in [0, 1], got 1.0000001 at class 0"},
      {{0.5f, -0.0000001f}, kNone, 1, 2, 0.5f,
       "ONNX Runtime error: multi-label activation='none' requires probabilities in [0, 1], got -0.0000001 at class 1"},
      {{3e38f}, kNone, 1, 1, 0.5f,
       "ONNX Runtime error: multi-label activation='none' requires probabilities in [0, 1], got 3" +
       std::string(38, '0') + " at class 0"},
      {{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, kInf}, kSigmoid, 1, 6, 0.5f,
       "ONNX Runtime error: multi-label model returned a non-finite class value"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(
        failure_text(multi_label_classes(c.values, c.activation, c.max_classes, labels(c.label_count), c.threshold)),
        c.text);
  }
}

// Frame edges are frame * window_samples / frames_per_window rounded down, so neighbouring frames
// meet without gaps and the last one takes the remainder. In the 16000-sample window starting at
// 16000, frame 0 covers 16000 to 20000 and is cut at 19000, or 1.1875 s. Frame 1 would start at
// 20000, past the end, and has no range. A frame index equal to the frame count, a zero count or a
// zero rate also gives none, as do products and sums beyond 64 bits.
TEST(AudioFrameTimeRange, SplitsWindowsIntoFrames) {
  struct Case {
    std::uint64_t window_start, frame, frames_per_window, window_samples, total;
    std::uint32_t rate;
    std::optional<TimeRange> expected;
  };
  const std::vector<Case> cases = {
      // A 10-sample window in 3 frames: [0, 3), [3, 6), [6, 10).
      {0, 0, 3, 10, 100, 1, TimeRange{0.0f, 3.0f}},
      {0, 1, 3, 10, 100, 1, TimeRange{3.0f, 6.0f}},
      {0, 2, 3, 10, 100, 1, TimeRange{6.0f, 10.0f}},
      // The last frame overlapping the end ends with the recording.
      {16000, 0, 4, 16000, 19000, 16000, TimeRange{1.0f, 1.1875f}},
      {16000, 1, 4, 16000, 19000, 16000, std::nullopt},
      {16000, 3, 4, 16000, 19000, 16000, std::nullopt},
      {16000, 4, 4, 16000, 19000, 16000, std::nullopt},
      {0, 0, 0, 16000, 19000, 16000, std::nullopt},
      {0, 0, 4, 16000, 19000, 0, std::nullopt},
      {0, 2, 4, UINT64_MAX, UINT64_MAX, 16000, std::nullopt},
      {UINT64_MAX, 1, 4, 8, UINT64_MAX, 16000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_frame_time_range(c.window_start, c.frame, c.frames_per_window, c.window_samples, c.total, c.rate),
              c.expected)
        << "window at " << c.window_start << ", frame " << c.frame << " of " << c.frames_per_window;
  }
}

}  // namespace
}  // namespace quorvel::audio
