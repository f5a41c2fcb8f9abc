/*
 * Checks how the number of encoder decode workers is read, first through the parser with plain
 * values and then through the environment variable. A valid count is capped at 12, and text that
 * is not an unsigned number falls back to 6.
 */
#include "quorvel/gpu/engine/decode_workers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace quorvel {
namespace {

struct WorkersCase {
  std::optional<std::string> value;
  std::size_t expected;
};

TEST(EncoderDecodeWorkersTest, ParsesAnUnsignedCountCappedAtTwelveAndDefaultsToSix) {
  // clang-format off
  const std::vector<WorkersCase> cases = {
      {std::nullopt, 6},
      {"8", 8},
      {"  8\t", 8},
      {"\u3000" "5\u00a0", 5},
      {"+4", 4},
      {"12", 12},
      {"20", 12},
      {"18446744073709551615", 12},
      {"0", 0},
      {"007", 7},
      {"18446744073709551616", 6},
      {"-1", 6},
      {"-0", 6},
      {"abc", 6},
      {"4x", 6},
      {"4 4", 6},
      {"", 6},
      {"   ", 6},
      {"+", 6},
      {"-", 6},
      {"++4", 6},
      {"0x10", 6},
  };
  // clang-format on
  for (const WorkersCase& workers_case : cases) {
    // Zero is kept as a real count and does not fall back to 6. Overflow differs from the cap:
    // 18446744073709551615 still fits 64 bits and is cut to 12, while one more cannot be parsed
    // and gives 6.
    EXPECT_EQ(parse_encoder_decode_workers(workers_case.value), workers_case.expected)
        << "value '" << workers_case.value.value_or("<unset>") << "'";
  }
}

TEST(EncoderDecodeWorkersTest, ReadsTheVariableAndTreatsInvalidUtf8AsUnset) {
  struct VariableCase {
    std::optional<std::string> value;
    std::size_t expected;
  };
  // The invalid value is written as two literals because "\xff3" would be read as a single
  // hexadecimal escape.
  for (const VariableCase& variable_case : std::vector<VariableCase>{{"3", 3},
                                                                     {std::nullopt, 6},
                                                                     {"\xff"
                                                                      "3",
                                                                      6},
                                                                     {" 11 ", 11}}) {
    testing::ScopedEnvironment variable("QUORVEL_ENGINE_ENCODER_DECODE_WORKERS", variable_case.value);
    EXPECT_EQ(encoder_decode_workers(), variable_case.expected) << variable_case.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace quorvel
