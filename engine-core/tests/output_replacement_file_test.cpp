#include "output/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quorvel/types/os_file.h"
#include "scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
}

// A name found free in a shared folder may be taken while the new file is
// written: what took it is judged, and stays unless the judge accepts it.
TEST(ReplacementFileTest, NameTakenWhileWritingIsReplacedOnlyWhenItsCheckAccepts) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> planted;  // what takes the name meanwhile
    bool accepted;
    std::string_view outcome;  // the call's error, or "" for success
    std::string_view left;     // the name's contents after the call
    bool judged;
  };
  const Case cases[] = {
      {"refused", "planted", false, "IO error: not yours", "planted", true},
      {"accepted", "planted", true, "", "new", true},
      {"free", std::nullopt, false, "", "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const FileDescriptor folder(::open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    bool judged = false;
    const EntryRules rules{[&](const struct stat& taken) -> Result<void> {
                             judged = true;
                             EXPECT_TRUE(S_ISREG(taken.st_mode));
                             if (c.accepted) return ok();
                             return QuorvelEngineError::io("not yours");
                           },
                           [](const struct stat&) { return QuorvelEngineError::io("not movable"); }};
    {
      Result<ReplacementFile> replacement = ReplacementFile::create_in(folder.get(), {});
      ASSERT_TRUE(replacement);
      ASSERT_TRUE(replacement->fill(bytes_of("new")));
      if (c.planted) std::ofstream(scratch.path() / "out", std::ios::binary) << *c.planted;
      const Result<std::optional<LeftBehind>> renamed = replacement->rename_over("out", rules);
      EXPECT_EQ(renamed ? "" : renamed.error().display(), c.outcome);
      EXPECT_FALSE(renamed && *renamed);
    }
    EXPECT_EQ(judged, c.judged);
    EXPECT_EQ(read_text(scratch.path() / "out"), c.left);
    // Nothing but the name is left: no hidden temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator{}), 1);
  }
}

}  // namespace
}  // namespace quorvel
