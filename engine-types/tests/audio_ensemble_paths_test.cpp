// Which asset paths of ensemble.toml stay inside the ensemble's directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_ensemble_fixture.h"
#include "quorvel/types/audio_ensemble/field_checks.h"

namespace quorvel::audio_ensemble {
namespace {

TEST(AudioEnsemblePathsTest, PathsMadeOfPlainNamesAndDotsPass) {
  // Two dots are refused only as a whole path component, so "...", "..labels" and "labels.." are
  // ordinary names. Doubled and trailing slashes are accepted as well.
  const std::vector<std::string> accepted = {
      "labels.txt",      "./labels.txt", ".",        "./",       "meta/./labels.txt", "meta//labels.txt",
      "meta/",           "...",          "..labels", "labels..", "meta/.../labels",   " labels.txt",
      "méta/labels.txt",
  };
  for (const std::string& path : accepted) {
    EXPECT_TRUE(validate_relative_file(path, "[ensemble].labels_file").has_value()) << path;
  }
}

TEST(AudioEnsemblePathsTest, EscapingPathsAreRejectedAsWritten) {
  // meta/../labels.txt is refused although it would lead back inside the directory, since the text
  // is judged and not the resolved path. The length 15 keeps the bytes after the NUL: ten for
  // labels.txt, the NUL itself and four for .bin.
  const std::vector<std::string> rejected = {
      "..",
      "../",
      "meta/..",
      "meta/../labels.txt",
      "./../labels.txt",
      "meta//..//x",
      "/",
      "/labels.txt",
      "//labels.txt",
      "meta\\labels.txt",
      "..\\labels.txt",
      "\\\\host\\share",
      "C:\\x",
      std::string("labels.txt\0.bin", 15),
      std::string(1, '\0'),
  };
  for (const std::string& path : rejected) {
    const Result<void> checked = validate_relative_file(path, "auxiliary file");
    ASSERT_FALSE(checked.has_value()) << path;
    // The message must quote the path byte for byte, including a NUL.
    EXPECT_EQ(checked.error(), QuorvelEngineError::path_traversal("auxiliary file: '" + path + "'"));
  }
}

TEST(AudioEnsemblePathsTest, BlankPathsAreEmpty) {
  // U+3000 is a space outside ASCII. Blank paths get their own error kind, not the path traversal
  // one.
  for (const std::string path : {"", " ", "\t\n", "\u3000"}) {
    const Result<void> checked = validate_relative_file(path, "frontend.window_file");
    ASSERT_FALSE(checked.has_value()) << path;
    EXPECT_EQ(checked.error(),
              QuorvelEngineError::invalid_audio_ensemble_manifest("frontend.window_file must not be empty"));
  }
}

}  // namespace
}  // namespace quorvel::audio_ensemble
