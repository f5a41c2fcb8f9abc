/*
 * Checks that trimming and the blank test follow Unicode White_Space, not just ASCII, and leave
 * inner spaces alone.
 */
#include "quorvel/types/white_space.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\u00a0\u2003name\u3000\u2029"), "name");
  EXPECT_EQ(trim_white_space("\u200bname"), "\u200bname");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("a b"), "a b");
  // Empty text counts as blank.
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u0085\u1680 "));
  EXPECT_FALSE(is_blank(" x "));
}

}  // namespace
}  // namespace quorvel
