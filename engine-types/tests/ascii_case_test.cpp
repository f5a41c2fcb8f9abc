/*
 * Checks that ascii_lowercase folds ASCII letters and keeps the bytes of non-ASCII characters,
 * even uppercase ones.
 */
#include "quorvel/types/ascii_case.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(AsciiCaseTest, AsciiLowercaseLeavesOtherBytes) {
  EXPECT_EQ(ascii_lowercase("PeRSon"), "person");
  EXPECT_EQ(ascii_lowercase("\xc3\x89LAN \xe2\x84\xaa"), "\xc3\x89lan \xe2\x84\xaa");  // \u00c9, Kelvin sign
}

}  // namespace
}  // namespace quorvel
