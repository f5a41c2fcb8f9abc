// Whole-file replacement: the new contents or the old file, never a part,
// and no temporary file left behind either way.
#include "quorvel/core/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;

// Directory iteration gives no fixed order, so the names are sorted to compare equal to a literal
// list. It doesn't descend into subfolders.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileReplace, WritesNewAndReplacesExistingFiles) {
  const ScratchFolder scratch;
  const std::filesystem::path target = scratch.path() / "out.png";
  const std::vector<std::uint8_t> first = {1, 2, 3, 4};
  // Shorter than the first contents on purpose: writing over the old bytes without truncating
  // would leave {9, 2, 3, 4}.
  const std::vector<std::uint8_t> second = {9};
  ASSERT_TRUE(replace_file(target, first).has_value());
  EXPECT_EQ(read_bytes(target), first);
  ASSERT_TRUE(replace_file(target, second).has_value());
  EXPECT_EQ(read_bytes(target), second);
  // Both writes are done by now, so a temporary file left beside the target by either would show
  // up as a second name.
  EXPECT_EQ(entries_of(scratch.path()), std::vector<std::filesystem::path>{"out.png"});
}

TEST(FileReplace, FailuresLeaveNothingBehind) {
  const ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path() / "taken");
  const std::vector<std::uint8_t> bytes = {1};
  struct Case {
    std::filesystem::path target;
    std::string message;
  };
  // The first target exists but is a directory, the second has a parent folder that doesn't exist.
  // Each must report its own system error text.
  const Case cases[] = {
      {scratch.path() / "taken", "IO error: Is a directory (os error 21)"},
      {scratch.path() / "missing" / "out.png", "IO error: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const Result<void> written = replace_file(c.target, bytes);
    ASSERT_FALSE(written.has_value()) << c.target;
    EXPECT_EQ(written.error().display(), c.message);
  }
  EXPECT_EQ(entries_of(scratch.path()), std::vector<std::filesystem::path>{"taken"});
  // The listing above stops at the name "taken", so a file dropped inside that directory needs
  // this separate check.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "taken"));
}

}  // namespace
}  // namespace quorvel
