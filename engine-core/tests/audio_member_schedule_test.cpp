/*
 * Checks how member_start_times lays windows over a recording. Starts begin at the offset, or one
 * window earlier when a lead window is asked for, and step by the window length up to one second
 * before the end. Bad inputs and steps too small to advance the start time come back as errors
 * instead of a schedule.
 */
#include "quorvel/audio/cached_spectrogram/member_schedule.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel::audio {
namespace {

// The limit is inclusive: with a duration of 10 and windows of 3, the start at 9 equals 10 - 1 and
// is kept, while at 9.5 it exceeds 8.5 and is dropped. A lead window moves the first start back,
// so an offset of 1 begins at 1 - 3 = -2.
TEST(MemberSchedule, StepsFromTheOffsetWhileAWindowStartsASecondBeforeTheEnd) {
  struct Case {
    bool lead_window;
    float duration;
    float offset;
    float window;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {false, 10.0f, 0.0f, 3.0f, {0, 3, 6, 9}},
      {false, 9.5f, 0.0f, 3.0f, {0, 3, 6}},
      {true, 10.0f, 1.0f, 3.0f, {-2, 1, 4, 7}},
      {false, 10.0f, 0.0f, 12.0f, {0}},
      {true, 10.0f, 0.0f, 12.0f, {-12, 0}},
      {true, 10.0f, 4.0f, 3.0f, {4, 7}},     // an offset past one window has no lead
      {false, 0.0f, 0.0f, 1.0f, {0}},        // an empty recording still gets one window
      {false, 1.5f, 0.0f, 0.5f, {0, 0.5f}},  // 1.0 > 1.5 - 1
  };
  for (const Case& test_case : cases) {
    const auto starts =
        member_start_times(test_case.lead_window, test_case.duration, test_case.offset, test_case.window);
    ASSERT_TRUE(starts) << starts.error().display();
    EXPECT_EQ(*starts, test_case.expected)
        << "duration " << test_case.duration << " offset " << test_case.offset << " window " << test_case.window;
  }
}

// Above 32768 neighbouring floats are 1/256 s apart, so adding 0.001 rounds back to the same start
// and the loop would not end. Just below, the spacing is 1/512 s and the same step still rounds up
// to the next float.
TEST(MemberSchedule, RefusesBadValuesAndFailsFastWhenStepsStall) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const std::string invalid =
      "Invalid audio frame ensemble manifest: member schedule values must be finite with non-negative "
      "duration/offset and positive window duration";
  struct Case {
    float duration;
    float offset;
    float window;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {kNaN, 0, 1, invalid},
      {10, -1, 1, invalid},
      {-1, 0, 1, invalid},
      {10, 0, 0, invalid},
      {10, 0, std::numeric_limits<float>::infinity(), invalid},
      // 1 ms steps stop advancing once the start time passes 2^15 s (about 9 h).
      {40000, 0, 0.001f,
       "Audio preprocessing error: member window schedule stalls at 32768s: a step of 0.001s no longer advances the "
       "start time"},
  };
  for (const Case& test_case : cases) {
    const auto starts = member_start_times(false, test_case.duration, test_case.offset, test_case.window);
    // The expected text identifies the case, since NaN inputs would make a poor label.
    ASSERT_FALSE(starts) << test_case.expected;
    EXPECT_EQ(starts.error().display(), test_case.expected);
  }
}

}  // namespace
}  // namespace quorvel::audio
