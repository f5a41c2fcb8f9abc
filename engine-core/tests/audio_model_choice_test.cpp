/*
 * Checks how choose_audio_model turns a model id into one of four choices or an error. The id is
 * checked first, then the two callbacks are asked what is already loaded, and the entry's
 * directory is examined last. The test records the callback order, because a wrong order could
 * still give the right choice.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/audio_ensemble/audio_model_choice.h"
#include "scratch_dir.h"

namespace quorvel::audio_ensemble {
namespace {

using testing::ScratchDir;

// An earlier step settles the result for the later ones. The entry holding both files is an error
// when read from disk but is accepted while either kind is loaded, and the ensemble wins when both
// are. A traversing id is refused before any lookup, even with everything reported as loaded.
TEST(AudioModelChoice, ChecksTheIdThenWhatIsLoadedThenTheEntryDirectory) {
  const ScratchDir scratch;
  scratch.write("single/manifest.toml", "");
  scratch.write("frames/ensemble.toml", "");
  scratch.write("both/manifest.toml", "");
  scratch.write("both/ensemble.toml", "");
  const std::string root = scratch.path().string();
  // Linux limits a file name to 255 bytes, so looking up 300 fails with error 36. That must
  // surface as an IO error and not be mistaken for a missing manifest.
  const std::string too_long(300, 'x');
  struct Case {
    std::string id;
    bool ensemble_loaded;
    bool model_loaded;
    std::optional<AudioModelChoice> choice;
    std::string error;
    // A loaded ensemble ends the search, so the model question is then absent from this list.
    std::vector<std::string> questions;  // lookups asked, in order
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"../up", true, true, std::nullopt,
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../up'", {}},
      {"both", true, true, AudioModelChoice::LoadedEnsemble, "", {"ensemble"}},
      {"both", false, true, AudioModelChoice::LoadedModel, "", {"ensemble", "model"}},
      {"single", false, false, AudioModelChoice::LoadModel, "", {"ensemble", "model"}},
      {"frames", false, false, AudioModelChoice::LoadEnsemble, "", {"ensemble", "model"}},
      {"both", false, false, std::nullopt,
       "Invalid audio frame ensemble manifest: model directory '" + root +
           "/both' contains both manifest.toml and ensemble.toml",
       {"ensemble", "model"}},
      {"absent", false, false, std::nullopt, "Model manifest not found: " + root + "/absent/manifest.toml",
       {"ensemble", "model"}},
      {too_long, false, false, std::nullopt, "IO error: File name too long (os error 36)", {"ensemble", "model"}},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.id);
    std::vector<std::string> questions;
    const auto choice = choose_audio_model(
        test_case.id, scratch.path(),
        [&] {
          questions.push_back("ensemble");
          return test_case.ensemble_loaded;
        },
        [&] {
          questions.push_back("model");
          return test_case.model_loaded;
        });
    EXPECT_EQ(questions, test_case.questions);
    // A case without a choice expects a failure, and its error text is compared instead.
    if (test_case.choice) {
      ASSERT_TRUE(choice) << choice.error().display();
      EXPECT_EQ(*choice, *test_case.choice);
    } else {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().display(), test_case.error);
    }
  }
}

}  // namespace
}  // namespace quorvel::audio_ensemble
