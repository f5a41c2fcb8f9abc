// Reading files by path: every kind of path a caller may hand over ends in the
// file's bytes or in an Io error, at once (a FIFO without a writer included).
#include "quorvel/types/readable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manifest_test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

// The contents as text, or the error's message.
std::string outcome(const Result<std::vector<std::uint8_t>>& read) {
  if (!read) return read.error().display();
  return std::string(read->begin(), read->end());
}

struct PathKind {
  std::string name;
  std::filesystem::path path;
  std::string expected;
  bool has_metadata;
};

TEST(ReadFileTest, EveryKindOfPathGivesTheBytesOrAnIoError) {
  const TempDir directory;
  const std::filesystem::path& root = directory.path();
  const std::filesystem::path regular = directory.write("regular.txt", "contents");
  directory.write("empty.txt", "");
  std::filesystem::create_symlink(regular, root / "link.txt");
  std::filesystem::create_symlink(root / "absent.txt", root / "dangling.txt");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(root / "fifo", root / "fifo_link");
  const std::string missing = "IO error: No such file or directory (os error 2)";
  const std::string not_regular = "IO error: not a regular file";

  const std::vector<PathKind> cases = {
      {"regular file", regular, "contents", true},
      {"empty file", root / "empty.txt", "", true},
      {"symbolic link to a regular file", root / "link.txt", "contents", true},
      {"directory", root, "IO error: Is a directory (os error 21)", true},
      {"FIFO without a writer", root / "fifo", not_regular, true},
      {"symbolic link to a FIFO", root / "fifo_link", not_regular, true},
      {"character device", "/dev/zero", not_regular, true},
      {"missing file", root / "absent.txt", missing, false},
      {"dangling symbolic link", root / "dangling.txt", missing, false},
      {"empty path", "", missing, false},
      // The C library would read "regular.txt" here.
      {"NUL inside the path", regular.string() + std::string("\0anything", 9),
       "IO error: file name contained an unexpected NUL byte", false},
  };
  for (const PathKind& kind : cases) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(outcome(read_file(kind.path)), kind.expected);
    EXPECT_EQ(has_metadata(kind.path), kind.has_metadata);
  }
}

TEST(ReadFileTest, ReadsFilesLargerThanOneChunkWhole) {
  const TempDir directory;
  std::string contents(300 * 1024 + 17, '\0');
  for (std::size_t index = 0; index < contents.size(); ++index) contents[index] = static_cast<char>(index * 7 % 251);
  EXPECT_EQ(outcome(read_file(directory.write("large.bin", contents))), contents);
}

// Files under /proc report a length of 0 and are read to their end all the same.
TEST(ReadFileTest, ReadsFilesThatReportNoLength) {
  const std::string status = outcome(read_file("/proc/self/status"));
  EXPECT_TRUE(status.starts_with("Name:\t")) << status;
  EXPECT_TRUE(status.ends_with("\n")) << status;
}

}  // namespace
}  // namespace quorvel
