/*
 * Runs write_file_atomically on real files in scratch directories, covering new, replaced, linked,
 * refused and half-written targets. After the call the tests look at the target's contents, mode
 * or link status, and most also compare the complete folder listing, so that a leftover temporary
 * file fails them.
 */
#include "quorvel/core/atomic_file_write.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
}

// Does not descend into subfolders. A set is used because directory iteration has no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(AtomicFileWriteTest, CreatesOrReplacesTheWholeFileAndLeavesNothingElse) {
  const ScratchDir scratch;
  const fs::path target = scratch.path() / "out.json";
  // The longer text goes first so that an overwrite in place without truncation would show, as
  // "second longer contents".
  ASSERT_TRUE(write_file_atomically(target, "first, longer contents"));
  ASSERT_TRUE(write_file_atomically(target, "second"));
  EXPECT_EQ(read_text(target), "second");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"out.json"});
}

TEST(AtomicFileWriteTest, ReplacedFileKeepsItsPermissions) {
  const ScratchDir scratch;
  const fs::path target = scratch.write("out.csv", "old");
  // chmod ignores the umask, so the starting mode is exactly 0640 wherever the test runs.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(target, "new"));
  struct stat written {};
  ASSERT_EQ(::stat(target.c_str(), &written), 0);
  // The mask drops the file-type bits, which st_mode also carries.
  EXPECT_EQ(written.st_mode & 07777, 0640u);
}

TEST(AtomicFileWriteTest, SymbolicLinkIsFollowedAndKept) {
  const ScratchDir scratch;
  const fs::path real = scratch.write("real.json", "old");
  const fs::path link = scratch.path() / "link.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_file_atomically(link, "new"));
  // A rename onto the link's own path would turn it into a regular file and leave "old" in
  // real.json, so both the link and its target are checked.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), "new");
  EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"link.json", "real.json"}));
}

TEST(AtomicFileWriteTest, RefusedTargetsLeaveTheFolderAsItWas) {
  const ScratchDir scratch;
  scratch.write("plain_file", "kept");
  fs::create_directory(scratch.path() / "a_directory");
  // In turn: the parent is a regular file, the parent does not exist, and the target is itself a
  // directory.
  const struct {
    const char* target;
    const char* message;
  } cases[] = {
      {"plain_file/out.json", "IO error: Not a directory (os error 20)"},
      {"missing/out.json", "IO error: No such file or directory (os error 2)"},
      {"a_directory", "IO error: Is a directory (os error 21)"},
  };
  // The cases share one folder, so each listing also covers what earlier refusals might have left.
  for (const auto& refused : cases) {
    const Result<void> written = write_file_atomically(scratch.path() / refused.target, "new");
    ASSERT_FALSE(written) << refused.target;
    EXPECT_EQ(written.error().display(), refused.message);
    EXPECT_EQ(names_in(scratch.path()), (std::set<std::string>{"a_directory", "plain_file"})) << refused.target;
    // Checked separately because names_in sees only the top level.
    EXPECT_TRUE(fs::is_empty(scratch.path() / "a_directory"));
  }
  EXPECT_EQ(read_text(scratch.path() / "plain_file"), "kept");
}

// A file-size limit makes the write itself fail part way (EFBIG once
// SIGXFSZ is ignored): the old file stays whole and the partial copy goes.
TEST(AtomicFileWriteTest, FailedWriteKeepsTheOldFileWhole) {
  const ScratchDir scratch;
  const fs::path target = scratch.write("out.json", "old contents");
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const sighandler_t previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = previous;
  // Only the soft limit drops, since an unprivileged process could not raise a lowered hard limit
  // again.
  limited.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result<void> written = write_file_atomically(target, std::string(100, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  // Asserted only after the limit and the handler are restored: a failing ASSERT returns at once
  // and would leave later tests with a 4-byte file limit.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "IO error: File too large (os error 27)");
  EXPECT_EQ(read_text(target), "old contents");
  EXPECT_EQ(names_in(scratch.path()), std::set<std::string>{"out.json"});
}

}  // namespace
}  // namespace quorvel
