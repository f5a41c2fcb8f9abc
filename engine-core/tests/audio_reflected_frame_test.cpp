#include "quorvel/audio/reflected_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel::audio {
namespace {

TEST(ReflectedFrame, ReflectsAboutBothEdgesWithoutRepeatingThem) {
  struct Case {
    std::int64_t length;
    std::int64_t first;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {5, -4, {4, 3, 2, 1, 0, 1, 2, 3}},       // a centred frame of 8 over 5 samples
      {5, 2, {2, 3, 4, 3, 2, 1, 0, 1, 2, 3}},  // past the end and back again
      {2, -3, {1, 0, 1, 0, 1, 0, 1, 0}},       // a frame far longer than the signal
  };
  for (const Case& test_case : cases) {
    std::vector<std::int64_t> got;
    for (std::size_t offset = 0; offset < test_case.expected.size(); ++offset) {
      got.push_back(reflect_index(test_case.first + static_cast<std::int64_t>(offset), test_case.length));
    }
    EXPECT_EQ(got, test_case.expected) << "length " << test_case.length << " from " << test_case.first;
  }
}

// A frame inside the signal skips the reflection; it must give what
// reflecting each position would, right up to frames touching either edge.
TEST(ReflectedFrame, FramesInsideTheSignalEqualReflectedOnesUpToBothEdges) {
  const std::vector<float> signal = {0.5f, -1.25f, 2, 3.5f, -4, 5.75f, 6, -7.5f, 8, 9.25f};
  const std::vector<float> window = {0.25f, 1, -2, 0.5f};
  const auto length = static_cast<std::int64_t>(signal.size());
  for (std::int64_t first = -6; first <= length + 2; ++first) {
    std::vector<float> expected(window.size());
    for (std::size_t index = 0; index < window.size(); ++index) {
      const std::int64_t at = reflect_index(first + static_cast<std::int64_t>(index), length);
      expected[index] = signal[static_cast<std::size_t>(at)] * window[index];
    }
    std::vector<float> frame(window.size());
    fill_reflected_frame(signal, first, window, frame);
    EXPECT_EQ(frame, expected) << "frame from " << first;
  }
}

TEST(ReflectedFrame, MultipliesEachReflectedSampleByItsWindowValue) {
  const std::vector<float> signal = {1, 2, 3, 4, 5};
  const std::vector<float> window = {1, 0.5f, 0.25f, 2, 1, 1, 1, 0};
  std::vector<float> frame(8);
  fill_reflected_frame(signal, -4, window, frame);
  EXPECT_EQ(frame, (std::vector<float>{5, 2, 0.75f, 4, 1, 2, 3, 0}));
}

}  // namespace
}  // namespace quorvel::audio
