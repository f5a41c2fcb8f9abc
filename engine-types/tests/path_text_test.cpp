/*
 * Checks the quoted, escaped text path_debug gives for a plain path and for one with quotes,
 * control bytes and invalid UTF-8.
 */
#include "quorvel/types/path_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(PathTextTest, QuotedDebugFormOfPaths) {
  EXPECT_EQ(path_debug("/models/bird net/a.onnx"), "\"/models/bird net/a.onnx\"");
  // The literal is split so that \x01 does not take in the f after it as another hex digit.
  EXPECT_EQ(path_debug("a\"b\\c\td\ne\x01"
                       "f\x1b\x7f\xff"),
            "\"a\\\"b\\\\c\\td\\ne\\u{1}f\\u{1b}\\u{7f}\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace quorvel
