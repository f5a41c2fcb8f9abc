/*
 * Checks that with_trt_warmup_build sets a depth and forced settings for the calling thread only
 * while its callback runs, passes the callback's result through, and clears both marks on return
 * and on a throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "quorvel/gpu/trt/warmup/warmup_build.h"

namespace quorvel::trt {
namespace {

struct Marks {
  std::uint64_t depth;
  std::optional<TrtConfig> settings;
};

Marks current_marks() { return {trt_warmup_build_depth(), trt_forced_config()}; }

TEST(WarmupBuildTest, MarksOnlyTheBuildingThreadForTheBuild) {
  TrtConfig settings;
  settings.precision = TrtPrecision::Int8;
  Marks inside{};
  // Starts with marks set, so the zeros expected below must have been written by the thread. It is
  // joined inside the callback, while the building thread is still marked.
  Marks other_thread{1, TrtConfig{}};
  const int built = with_trt_warmup_build(settings, [&] {
    inside = current_marks();
    std::thread([&] { other_thread = current_marks(); }).join();
    return 7;
  });
  EXPECT_EQ(built, 7);
  EXPECT_EQ(inside.depth, 1u);
  EXPECT_EQ(inside.settings, settings);
  EXPECT_EQ(other_thread.depth, 0u);
  EXPECT_EQ(other_thread.settings, std::nullopt);
  EXPECT_EQ(trt_warmup_build_depth(), 0u);
  EXPECT_EQ(trt_forced_config(), std::nullopt);
}

TEST(WarmupBuildTest, AFailingBuildLeavesTheThreadUnmarked) {
  EXPECT_THROW(with_trt_warmup_build(TrtConfig{}, []() -> int { throw std::runtime_error("loader failed"); }),
               std::runtime_error);
  EXPECT_EQ(trt_warmup_build_depth(), 0u);
  EXPECT_EQ(trt_forced_config(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::trt
