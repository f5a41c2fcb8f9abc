/*
 * Pins which model ids `validate_model_id` lets through and the exact error for those it refuses.
 * One test loops over accepted names; the other walks a table pairing each refused id with its
 * full message, so rewording an error breaks it.
 */
#include "quorvel/core/model_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::catalog {
namespace {

using namespace std::string_literals;

TEST(ValidateModelIdTest, AcceptsPlainDirectoryNames) {
  // Dots are refused only when a whole component is exactly "..": "..." and "a..b" merely contain
  // that pair and pass.
  for (const std::string& id : {"yolo-v8_n"s, ""s, "."s, "..."s, "a..b"s, "det.v2"s}) {
    const Result<void> checked = validate_model_id(id);
    // The streamed text is evaluated only when the expectation fails, so `error()` is not called
    // on a success.
    EXPECT_TRUE(checked.has_value()) << "id '" << id << "': " << checked.error().display();
  }
}

struct RefusedId {
  // A `std::string` with the `s` literals keeps an embedded NUL: "det\0x"s has five characters,
  // where a C string would end after "det".
  std::string id;
  std::string expected_message;
};

// Ids breaking two rules fix the order of the checks: "a/../b" also holds separators but is
// reported as parent traversal.
TEST(ValidateModelIdTest, RefusesIdsThatLeaveTheModelDirectory) {
  // clang-format off
  const std::vector<RefusedId> cases = {
      {"/etc", "Path traversal or absolute path rejected: model_id: absolute path not allowed: '/etc'"},
      {"/", "Path traversal or absolute path rejected: model_id: absolute path not allowed: '/'"},
      {"\\share\\m", "Path traversal or absolute path rejected: model_id: absolute path not allowed: '\\share\\m'"},
      // The absolute form is named before the parent component it also holds.
      {"/../x", "Path traversal or absolute path rejected: model_id: absolute path not allowed: '/../x'"},
      {"..", "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '..'"},
      {"../x",
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../x'"},
      {"a/../b",
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: 'a/../b'"},
      {"a//..",
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: 'a//..'"},
      {"a/b", "Path traversal or absolute path rejected: model_id: path separators not allowed: 'a/b'"},
      {"det/", "Path traversal or absolute path rejected: model_id: path separators not allowed: 'det/'"},
      {"a\\b", "Path traversal or absolute path rejected: model_id: path separators not allowed: 'a\\b'"},
      // A backslash is not a component separator here, so "..\x" is one odd name with a separator in it.
      {"..\\x", "Path traversal or absolute path rejected: model_id: path separators not allowed: '..\\x'"},
      {"det\0x"s, "Path traversal or absolute path rejected: model_id: NUL character not allowed: 'det\0x'"s},
      {"\0"s, "Path traversal or absolute path rejected: model_id: NUL character not allowed: '\0'"s},
  };
  // clang-format on
  for (const RefusedId& refused : cases) {
    const Result<void> checked = validate_model_id(refused.id);
    // Stops the test at the first accepted id, since the checks below read an error that a success
    // does not hold.
    ASSERT_FALSE(checked.has_value()) << "id '" << refused.id << "'";
    EXPECT_EQ(checked.error().kind(), ErrorKind::PathTraversal);
    EXPECT_EQ(checked.error().display(), refused.expected_message);
  }
}

}  // namespace
}  // namespace quorvel::catalog
