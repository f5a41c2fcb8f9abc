#include "quorvel/types/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stop_at_ask.h"

namespace quorvel {
namespace {

TEST(Utf8Test, Utf8ValidationAndLossyDisplay) {
  // clang-format off
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true}, {"caf\xc3\xa9", true}, {"\xf0\x9f\x90\xbe", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\xff", false},
  };
  // clang-format on
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  // A truncated sequence is one replacement; the byte after it starts anew.
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(code_points("a\xc3\xa9\xe2\x82z"), U"a\u00e9\uFFFDz");
}

TEST(Utf8Test, Utf8ErrorDescriptions) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"caf\xc3\xa9", std::nullopt},
      {"abc\xff", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"a\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xf0", "incomplete utf-8 byte sequence from index 2"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
  };
  for (const auto& [bytes, description] : cases) EXPECT_EQ(utf8_error_description(bytes).value(), description) << bytes;
}

// A document of megabytes is validated a block at a time, asking the stop
// scope before each: a stop ends it before the rest is read.
TEST(Utf8Test, Utf8ErrorDescriptionHearsAStopBetweenBlocks) {
  const std::string document(std::size_t{4} << 20, 'a');
  const testing::ScopedStopAtAsk stop(3);
  const auto described = utf8_error_description(document + "\xff");
  ASSERT_FALSE(described.has_value());
  EXPECT_EQ(described.error(), stopped_error());
  EXPECT_EQ(stop.asks(), 3U);
}

}  // namespace
}  // namespace quorvel
