/*
 * Checks how a device is named, how the thread override is parsed, and how device, override and
 * parallelism combine into a thread count. The last test runs the whole path, from the environment
 * variable through the constructor to the stored count.
 */
#include "quorvel/types/engine_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

TEST(DeviceTest, DisplayForms) {
  EXPECT_EQ(Device::auto_select().display(), "auto");
  EXPECT_EQ(Device::cpu().display(), "cpu");
  EXPECT_EQ(Device::cuda(0).display(), "cuda:0");
  EXPECT_EQ(Device::cuda(12).display(), "cuda:12");
}

TEST(EngineConfigTest, ParsesTheThreadOverride) {
  // White space around the number is trimmed, U+3000 included, and one plus sign is allowed if
  // digits follow. 4294967295 is the largest 32-bit value; one more gives nullopt instead of
  // wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"12", 12},
      {" 12 ", 12},
      {"\u3000\t12\n", 12},
      {"+12", 12},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"1 2", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_thread_count(text), expected) << "'" << text << "'";
  }
}

TEST(EngineConfigTest, ThreadCountRule) {
  struct Case {
    Device device;
    std::optional<std::uint32_t> override_count;
    std::optional<std::uint32_t> parallelism;
    std::uint32_t expected;
  };
  // A CUDA device gets 1 whatever else is given. Otherwise a positive override wins, even 64 on a
  // parallelism of 4. Zero takes the full parallelism, while no override caps it at 8. Unknown
  // parallelism gives 4 in both cases.
  const std::vector<Case> cases = {
      {Device::cpu(), std::nullopt, 32, 8},
      {Device::cpu(), std::nullopt, 6, 6},
      {Device::auto_select(), 12, 6, 12},
      {Device::cpu(), 0, 32, 32},
      {Device::cpu(), 64, 4, 64},
      {Device::cpu(), std::nullopt, std::nullopt, 4},
      {Device::cpu(), 0, std::nullopt, 4},
      {Device::cuda(0), 64, 32, 1},
      {Device::cuda(5), std::nullopt, 32, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intra_thread_count(c.device, c.override_count, c.parallelism), c.expected) << c.device.display();
  }
}

TEST(EngineConfigTest, ReadsTheVariableOnEveryConstruction) {
  setenv("QUORVEL_ENGINE_INTRA_THREADS", " 3 ", 1);
  EXPECT_EQ(EngineConfig(Device::cpu(), "models").intra_threads(), 3u);
  // A changed value must show in the next object, so a count cached from the first read would fail
  // here.
  setenv("QUORVEL_ENGINE_INTRA_THREADS", "5", 1);
  const EngineConfig config(Device::auto_select(), "models");
  EXPECT_EQ(config.intra_threads(), 5u);
  EXPECT_EQ(config.model_dir(), "models");
  // The variable still says 5, yet the CUDA rule wins.
  EXPECT_EQ(EngineConfig(Device::cuda(1), "m").intra_threads(), 1u);
  // The environment belongs to the whole process, so the value would otherwise reach later tests.
  unsetenv("QUORVEL_ENGINE_INTRA_THREADS");
}

}  // namespace
}  // namespace quorvel
