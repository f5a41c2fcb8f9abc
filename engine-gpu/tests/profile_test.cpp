/*
 * Checks the profiling switch, which is read from an environment variable, and the buffers that
 * collect profile records. The switch keeps its first answer for the whole process, so those tests
 * set the variable and ask for the answer inside death-test children, which report it as their
 * exit code. The buffers belong to threads, so those tests append and read back on threads of
 * their own and compare the results after joining.
 */
#include "quorvel/gpu/models/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::profile {
namespace {

constexpr const char* kSwitchVariable = "QUORVEL_ENGINE_GPU_PROFILE_DUMP";

void set_switch_variable(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(kSwitchVariable, value->c_str(), 1);
  } else {
    ::unsetenv(kSwitchVariable);
  }
}

struct SwitchCase {
  std::optional<std::string> value;
  bool expected_enabled;
};

// Each case runs in a freshly started process, where it is the first reader of the switch.
TEST(ProfileSwitchDeathTest, IsOnWhenTheVariableHoldsValidText) {
  // The threadsafe style starts the test program again for the child instead of only forking, so
  // no answer read earlier in the parent is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What counts is that the variable holds valid text, not what it says: the empty string and "0"
  // both switch profiling on. The lone byte 0xff is not valid UTF-8 and gives the same answer as
  // an unset variable.
  const std::vector<SwitchCase> cases = {
      {"", true}, {"1", true}, {"0", true}, {"dump.json", true}, {std::nullopt, false}, {"\xff", false},
  };
  for (const SwitchCase& switch_case : cases) {
    EXPECT_EXIT(
        {
          set_switch_variable(switch_case.value);
          std::exit(enabled() ? 0 : 1);
        },
        ::testing::ExitedWithCode(switch_case.expected_enabled ? 0 : 1), "")
        << "value " << switch_case.value.value_or("<unset>");
  }
}

TEST(ProfileSwitchDeathTest, KeepsItsFirstAnswerWhenTheVariableChanges) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_switch_variable("");
        const bool first = enabled();
        set_switch_variable(std::nullopt);
        std::exit(first && enabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The reverse order matters as well: an answer of off must also survive the variable being set
  // later.
  EXPECT_EXIT(
      {
        set_switch_variable(std::nullopt);
        const bool first = enabled();
        set_switch_variable("1");
        std::exit(!first && !enabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

const ProfileRecord kFirstImage = {{"bytes", 2048.0}, {"decode", 1.5}, {"total", 4.25}, {"orig_w", 640.0}};
const ProfileRecord kSecondImage = {{"bytes", 512.0}, {"infer", 0.75}, {"total", 2.0}, {"orig_h", 480.0}};

TEST(ProfileBufferTest, KeepsOneThreadsRecordsInAppendOrder) {
  // A new thread starts with an empty buffer whatever earlier tests appended here.
  std::vector<ProfileRecord> seen;
  std::thread([&] {
    push_record(kFirstImage);
    push_record(kSecondImage);
    seen = thread_records();
  }).join();
  EXPECT_EQ(seen, (std::vector<ProfileRecord>{kFirstImage, kSecondImage}));
}

TEST(ProfileBufferTest, GivesEachThreadItsOwnBuffer) {
  std::vector<ProfileRecord> main_seen;
  std::vector<ProfileRecord> other_seen;
  std::thread([&] {
    // The outer thread appends before the inner one starts and reads after it has ended, so a
    // buffer shared by both would show two records in each result.
    push_record(kFirstImage);
    std::thread([&] {
      push_record(kSecondImage);
      other_seen = thread_records();
    }).join();
    main_seen = thread_records();
  }).join();
  EXPECT_EQ(main_seen, std::vector<ProfileRecord>{kFirstImage});
  EXPECT_EQ(other_seen, std::vector<ProfileRecord>{kSecondImage});
}

}  // namespace
}  // namespace quorvel::profile
