// Reading files by path: every kind of path a caller may hand over ends in the
// file's bytes or in an Io error, at once (a FIFO without a writer included).
#include "quorvel/types/readable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "manifest_test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Far above every file these tests read whole.
constexpr std::uint64_t kLimit = 1 << 20;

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
    EXPECT_EQ(outcome(read_file(kind.path, kLimit)), kind.expected);
    EXPECT_EQ(has_metadata(kind.path), kind.has_metadata);
  }
}

TEST(ReadFileTest, ReadsFilesLargerThanOneChunkWhole) {
  const TempDir directory;
  std::string contents(300 * 1024 + 17, '\0');
  for (std::size_t index = 0; index < contents.size(); ++index) contents[index] = static_cast<char>(index * 7 % 251);
  EXPECT_EQ(outcome(read_file(directory.write("large.bin", contents), kLimit)), contents);
}

// Positioned reads serve WAV decoding block by block: any offset, fewer bytes
// only at the end, and the sequential position left alone.
TEST(ReadFileTest, ReadsAtOffsetsAndReportsTheLength) {
  const TempDir directory;
  std::string contents(200 * 1024 + 3, '\0');
  for (std::size_t index = 0; index < contents.size(); ++index) contents[index] = static_cast<char>(index * 13 % 251);
  const auto file = ReadableFile::open(directory.write("blocks.bin", contents));
  ASSERT_TRUE(file) << file.error().display();
  const auto size = file->size();
  ASSERT_TRUE(size) << size.error().display();
  EXPECT_EQ(*size, contents.size());

  struct Case {
    std::uint64_t offset;
    std::size_t wanted;
    std::size_t read;
  };
  for (const Case& c : std::vector<Case>{{0, 10, 10},
                                         {100 * 1024 + 1, 70 * 1024, 70 * 1024},  // larger than one read call may give
                                         {contents.size() - 4, 10, 4},            // cut at the end
                                         {contents.size(), 10, 0},
                                         {contents.size() + 100, 10, 0}}) {
    SCOPED_TRACE(c.offset);
    std::string buffer(c.wanted, '?');
    const auto read = file->read_at(c.offset, std::as_writable_bytes(std::span(buffer.data(), buffer.size())));
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(*read, c.read);
    EXPECT_EQ(buffer.substr(0, c.read), contents.substr(std::min<std::size_t>(c.offset, contents.size()), c.read));
  }
  EXPECT_EQ(outcome(file->read_to_end(kLimit)), contents);
}

// Files under /proc report a length of 0 and are read to their end all the same.
TEST(ReadFileTest, ReadsFilesThatReportNoLength) {
  const std::string status = outcome(read_file("/proc/self/status", kLimit));
  EXPECT_TRUE(status.starts_with("Name:\t")) << status;
  EXPECT_TRUE(status.ends_with("\n")) << status;
}

// A read holds at most its limit: a file whose length says more is refused
// before it is read, and one that reports no length (/proc) or grows while
// it is read is refused once it gives more; a file of the limit itself is
// read whole.
TEST(ReadFileTest, RefusesFilesLargerThanTheLimit) {
  const TempDir directory;
  const std::filesystem::path ten = directory.write("ten.bin", "0123456789");
  const std::string refused = "IO error: the file is larger than the limit of 9 bytes";
  EXPECT_EQ(outcome(read_file(ten, 10)), "0123456789");
  EXPECT_EQ(outcome(read_file(ten, 9)), refused);
  EXPECT_EQ(outcome(read_file("/proc/self/status", 9)), refused);
  // Never ends: 8 bytes for every page of the address space.
  EXPECT_EQ(outcome(read_file("/proc/self/pagemap", 300 * 1024)),
            "IO error: the file is larger than the limit of 307200 bytes");
}

}  // namespace
}  // namespace quorvel
