/*
 * Runs reject_unsafe_path over a table of paths and checks both the error value and its displayed
 * text. A row with a null text must be accepted; the other rows give the exact message expected.
 */
#include "quorvel/types/manifest/unsafe_path.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(RejectUnsafePath, RefusesAbsoluteParentAndNul) {
  // The NUL row passes its length, 11 (6 + 1 + 4), because a string built from the literal alone
  // would end at "m.onnx".
  const struct {
    std::string path;
    const char* text;  // nullptr: accepted
  } cases[] = {
      {"model.onnx", nullptr},
      {"", nullptr},
      {"./sub//model.onnx", nullptr},
      {"a\\..\\b", nullptr},
      {"..model/x..", nullptr},
      {"/abs/model.onnx", "model file: absolute path not allowed: '/abs/model.onnx'"},
      {"\\share\\model.onnx", "model file: absolute path not allowed: '\\share\\model.onnx'"},
      {"..", "model file: parent directory traversal not allowed: '..'"},
      {"a//../b", "model file: parent directory traversal not allowed: 'a//../b'"},
      {"a/..", "model file: parent directory traversal not allowed: 'a/..'"},
      {std::string("m.onnx\0.txt", 11), "model file: NUL character not allowed: 'm.onnx\\0.txt'"},
  };
  for (const auto& each : cases) {
    const Result<void> checked = reject_unsafe_path(each.path, "model file");
    if (each.text == nullptr) {
      EXPECT_TRUE(checked) << each.path;
      continue;
    }
    // ASSERT, not EXPECT: the lines below read the error, which an accepted path does not have.
    ASSERT_FALSE(checked) << each.path;
    EXPECT_EQ(checked.error(), QuorvelEngineError::path_traversal(each.text));
    EXPECT_EQ(checked.error().display(), std::string("Path traversal or absolute path rejected: ") + each.text);
  }
}

}  // namespace
}  // namespace quorvel
