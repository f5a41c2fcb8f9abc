/*
 * Checks how embed::inference_chunk_size() turns one environment variable into a chunk size: a
 * positive decimal count is taken as it is, while unset, zero, malformed or overflowing text gives
 * 4.
 */
#include "quorvel/gpu/requests/embed_chunk_size.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine_test_support.h"

namespace quorvel::testing {
namespace {

struct ChunkCase {
  std::optional<std::string> value;
  std::size_t size;
};

TEST(EmbedChunkSizeTest, ReadsTheVariableOnEveryCall) {
  // clang-format off
  const ChunkCase cases[] = {
      {std::nullopt, 4},
      {"8", 8},
      {" 8 ", 8},
      {"+8", 8},
      {"\xe2\x80\x83" "16\xc2\xa0", 16},  // Unicode white space around it
      {"1", 1},
      {"0", 4},
      {"+0", 4},
      {"-2", 4},
      {"eight", 4},
      {"8 images", 4},
      {"", 4},
      {"   ", 4},
      {"+", 4},
      {"++8", 4},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 4},
      {"\xff" "8", 4},  // not UTF-8
  };
  // clang-format on
  for (const ChunkCase& test : cases) {
    // The variable changes between rows of one process, so a size cached on the first call would
    // already fail at the second row, which expects 8 after 4.
    const ScopedEnvironment variable("QUORVEL_ENGINE_INFERENCE_CHUNK", test.value);
    EXPECT_EQ(embed::inference_chunk_size(), test.size) << (test.value ? "'" + *test.value + "'" : "unset");
  }
}

}  // namespace
}  // namespace quorvel::testing
