// Folders for files named by the engine: made as needed, and never left
// through a link planted inside them.
#include "quorvel/output/output_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "file_tree_support.h"
#include "output/folder_step.h"
#include "scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::file_tree;
using testing::ScratchDir;
using Tree = std::map<std::string, std::string>;

std::string outcome(const Result<void>& written) { return written ? "" : written.error().display(); }

// Writes "new" as `name` in the folder `relative` below `root`.
Result<void> write_below(const fs::path& root, const fs::path& relative, std::string_view name) {
  QUORVEL_TRY(const OutputFolder top, OutputFolder::create(root));
  QUORVEL_TRY(const OutputFolder folder, top.subfolder(relative));
  return folder.replace_file(name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("new"), 3));
}

// New files get 0666 less a known umask.
class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_umask_ = ::umask(022); }
  void TearDown() override { ::umask(previous_umask_); }

 private:
  mode_t previous_umask_ = 0;
};

TEST_F(OutputFolderTest, SubfoldersAreMadeAsNeededAndNeverLeftThroughALink) {
  const std::string kLink = "IO error: '{out}/{link}' is a symbolic link: not followed";
  const std::string kOutside = "IO error: Invalid argument (os error 22)";
  const auto nothing = [](const ScratchDir&) {};
  const auto kept_folder = [](const ScratchDir& scratch) { scratch.write("out/kept/old", "old"); };
  // clang-format off
  const struct {
    const char* name;
    std::function<void(const ScratchDir&)> plant;
    const char* relative;
    std::string outcome;
    Tree out;  // what out/ holds afterwards
    const char* link = "";  // the link refused, for {link} in the outcome
  } cases[] = {
      {"no folder", nothing, "", "", {{"f", "file 0644 'new'"}}},
      {"folders made", nothing, "a/./b/", "", {{"a", "dir"}, {"a/b", "dir"}, {"a/b/f", "file 0644 'new'"}}},
      {"folder kept", kept_folder, "kept", "",
       {{"kept", "dir"}, {"kept/old", "file 0644 'old'"}, {"kept/f", "file 0644 'new'"}}},
      {"link to a folder elsewhere",
       [](const ScratchDir& scratch) { fs::create_symlink("../elsewhere", scratch.path() / "out/away"); },
       "away/b", kLink, {{"away", "link -> ../elsewhere"}}, "away"},
      {"link further down",
       [&](const ScratchDir& scratch) {
         kept_folder(scratch);
         fs::create_symlink("../../elsewhere", scratch.path() / "out/kept/away");
       },
       "kept/away", kLink, {{"kept", "dir"}, {"kept/old", "file 0644 'old'"}, {"kept/away", "link -> ../../elsewhere"}},
       "kept/away"},
      {"file where a folder goes", [](const ScratchDir& scratch) { scratch.write("out/plain", "x"); },
       "plain/b", "IO error: Not a directory (os error 20)", {{"plain", "file 0644 'x'"}}},
      {"parent step", nothing, "a/../..", kOutside, {{"a", "dir"}}},
      {"root", nothing, "/tmp", kOutside, {}},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const ScratchDir scratch;
    fs::create_directories(scratch.path() / "out");
    fs::create_directories(scratch.path() / "elsewhere");
    test_case.plant(scratch);
    std::string expected = test_case.outcome;
    if (const std::size_t at = expected.find("{out}/{link}"); at != std::string::npos) {
      expected.replace(at, 12, (scratch.path() / "out" / test_case.link).string());
    }
    EXPECT_EQ(outcome(write_below(scratch.path() / "out", test_case.relative, "f")), expected);
    EXPECT_EQ(file_tree(scratch.path() / "out"), test_case.out);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
  }
}

// The output folder itself is the caller's: links to it are followed, and a
// NUL in its name is refused before anything is made. File names are plain.
TEST_F(OutputFolderTest, TheFolderItselfIsMadeAsNamed) {
  const ScratchDir scratch;
  fs::create_directories(scratch.path() / "real");
  fs::create_symlink("real", scratch.path() / "link");
  ASSERT_TRUE(write_below(scratch.path() / "link/new/deeper", "", "f"));

  // Folders in a file's name are refused: they would be followed.
  EXPECT_EQ(outcome(write_below(scratch.path() / "link", "", "new/g")), "IO error: Invalid argument (os error 22)");

  const Result<OutputFolder> refused = OutputFolder::create(scratch.path() / std::string("o\0/../../x", 10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "IO error: file name contained an unexpected NUL byte");
  EXPECT_EQ(file_tree(scratch.path()), (Tree{{"link", "link -> real"},
                                             {"real", "dir"},
                                             {"real/new", "dir"},
                                             {"real/new/deeper", "dir"},
                                             {"real/new/deeper/f", "file 0644 'new'"}}));
}

// A file that cannot be replaced is kept, and the error names the folder by
// the path it was reached by.
TEST_F(OutputFolderTest, AFileThatCannotBeReplacedIsKeptAndItsFolderNamed) {
  const ScratchDir scratch;
  const fs::path kept = scratch.write("out/a/b/f", "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0666), 0);
  for (const char* folder : {"", "out", "out/a"}) ASSERT_EQ(::chmod((scratch.path() / folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((scratch.path() / "out/a/b").c_str(), 0555), 0);
  // Root bypasses permissions: the write runs as nobody.
  EXPECT_EQ(testing::outcome_without_privilege([&] { return write_below(scratch.path() / "out", "a/./b/", "f"); }),
            "IO error: cannot make a temporary file in '" + (scratch.path() / "out/a/b").string() +
                "' to replace the file: Permission denied (os error 13)");
  ::chmod((scratch.path() / "out/a/b").c_str(), 0755);
  EXPECT_EQ(file_tree(scratch.path() / "out"), (Tree{{"a", "dir"}, {"a/b", "dir"}, {"a/b/f", "file 0666 'old'"}}));
}

// Each step of a walk opens the folder it looked at without following a
// link: one that took the folder's place since is named as a link, whether
// the step makes missing folders or not.
TEST_F(OutputFolderTest, AFolderThatIsALinkWhenOpenedIsNamedAsALink) {
  const ScratchDir scratch;
  fs::create_directories(scratch.path() / "elsewhere");
  fs::create_directory_symlink("elsewhere", scratch.path() / "swapped");
  const FileDescriptor parent(::open(scratch.path().c_str(), kOutputFolderFlags));
  ASSERT_TRUE(parent.valid());
  for (const MissingFolder missing : {MissingFolder::Fail, MissingFolder::Make}) {
    const Result<FileDescriptor> opened = open_folder_step(parent.get(), "swapped", "shown/swapped", missing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), "IO error: 'shown/swapped' is a symbolic link: not followed");
  }
  EXPECT_EQ(file_tree(scratch.path()), (Tree{{"elsewhere", "dir"}, {"swapped", "link -> elsewhere"}}));
}

// A tree is removed by descriptors: a link in it goes, what it leads to stays.
TEST_F(OutputFolderTest, ATreeIsRemovedWithoutFollowingItsLinks) {
  const ScratchDir scratch;
  scratch.write("elsewhere/kept", "kept");
  scratch.write("out/tree/file", "x");
  scratch.write("out/tree/sub/deeper/file", "x");
  fs::create_directory_symlink("../../elsewhere", scratch.path() / "out/tree/away");
  fs::create_directory_symlink("../elsewhere", scratch.path() / "out/link");
  const Result<OutputFolder> out = OutputFolder::create(scratch.path() / "out");
  ASSERT_TRUE(out);
  for (const char* name : {"tree", "link", "missing"}) EXPECT_EQ(outcome(out->remove_tree(name)), "") << name;
  EXPECT_EQ(outcome(out->remove_tree("tree/..")), "IO error: Invalid argument (os error 22)");
  EXPECT_EQ(file_tree(scratch.path()),
            (Tree{{"elsewhere", "dir"}, {"elsewhere/kept", "file 0644 'kept'"}, {"out", "dir"}}));
}

// Another process may remove the folder while files or folders are made in
// it (two TensorRT warm-ups of one cache, one clearing it): the error names
// the folder and says so.
TEST_F(OutputFolderTest, AFolderRemovedWhileSomethingIsMadeInItIsNamed) {
  const ScratchDir scratch;
  const Result<OutputFolder> cache = OutputFolder::create(scratch.path() / "cache");
  ASSERT_TRUE(cache);
  fs::remove(scratch.path() / "cache");
  const std::string removed = "IO error: the folder '" + (scratch.path() / "cache").string() + "' of user " +
                              std::to_string(::geteuid()) + " was removed while '{name}' was being made in it";
  EXPECT_EQ(outcome(cache->replace_file(
                "key", std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("new"), 3))),
            std::string(removed).replace(removed.find("{name}"), 6, "key"));
  const Result<OutputFolder> sub = cache->subfolder("sub");
  EXPECT_EQ(sub ? "" : sub.error().display(), std::string(removed).replace(removed.find("{name}"), 6, "sub"));
  EXPECT_EQ(file_tree(scratch.path()), Tree{});
}

// In a shared folder, what another user put where a folder is entered is
// named, with its owner, whether the walk makes folders or not.
TEST_F(OutputFolderTest, AnEntryOfAnotherUserWhereAFolderIsEnteredIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const ScratchDir scratch;
  const fs::path planted = scratch.write("shared/run", "planted");
  ASSERT_EQ(::chown(planted.c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod((scratch.path() / "shared").c_str(), 01777), 0);
  const std::string refusal = "IO error: cannot enter the file '" + planted.string() +
                              "' of user 65534 in the sticky world-writable folder of user 0: it is not a folder";
  EXPECT_EQ(outcome(write_below(planted, "", "f")), refusal);
  EXPECT_EQ(outcome(write_below(scratch.path() / "shared", "run/sub", "f")), refusal);
  EXPECT_EQ(file_tree(scratch.path()),
            (Tree{{"shared", "dir"}, {"shared/run", "file 0644 'planted' owned 65534:65534"}}));
}

}  // namespace
}  // namespace quorvel
