/*
 * Loads a small ensemble from a scratch directory and checks either the loaded values or the text
 * of the first error. The shared helper writes the asset files and returns a manifest whose
 * digests and counts agree with them. A test then changes the manifest, the directory or both, and
 * only afterwards calls the loader. Because one failure can hide another, the failure cases break
 * several things at once and so pin the order of the loader's checks.
 */
#include "quorvel/audio/ensemble/ensemble_assets.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audio_asset_fixture.h"

namespace quorvel::audio {
namespace {

using testing::ScratchDir;
using testing::write_asset;
using testing::write_frontend;

using MergePairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// An ensemble of three classes with an auxiliary of four, every asset on disk.
AudioEnsembleManifest write_manifest(const ScratchDir& scratch, std::vector<AuxiliaryMerge> merges) {
  AudioEnsembleManifest manifest;
  manifest.labels_file = "labels.txt";
  // The repeated "owl" is deliberate: class_count counts lines, not distinct names, and a merge
  // has to choose between index 0 and index 2.
  manifest.labels_sha256 = write_asset(scratch, "labels.txt", "owl\nwren\nowl\n");
  manifest.class_count = 3;
  manifest.frontend = write_frontend(scratch, "", {1.0f}, {0, 1, 0, 0, 0}, 1);
  AudioEnsembleAuxiliary auxiliary;
  auxiliary.labels_file = "aux/labels.txt";
  auxiliary.labels_sha256 = write_asset(scratch, "aux/labels.txt", "cricket\nkatydid\ncricket\nfrog\n");
  auxiliary.class_count = 4;
  // Ten filterbank values in 2 rows make 5 bins a row: row 0 has its single weight 2 at bin 4, row
  // 1 is all zeros.
  auxiliary.frontend = write_frontend(scratch, "aux/", {0.5f, 0.5f}, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, 2);
  auxiliary.merge = std::move(merges);
  manifest.auxiliary = std::move(auxiliary);
  return manifest;
}

// Merges keep the manifest's order and become (auxiliary index, primary index) pairs. "katydid" to
// "owl" gives {1, 0}; "cricket" is found at 0 rather than 2, and so is "owl". One source may feed
// several targets.
TEST(EnsembleAssets, LoadsLabelsFrontEndsAndMergesToFirstOccurrences) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest =
      write_manifest(scratch, {{"katydid", "owl"}, {"cricket", "wren"}, {"cricket", "owl"}});
  const auto assets = AudioEnsembleAssets::load(scratch.path() / "ensemble.toml", manifest);
  ASSERT_TRUE(assets) << assets.error().display();
  EXPECT_EQ(assets->labels, (std::vector<std::string>{"owl", "wren", "owl"}));
  EXPECT_EQ(assets->frontend.config(), manifest.frontend);
  EXPECT_EQ(assets->frontend.filters(), (std::vector<SparseFilter>{{{1.0f}, 1}}));
  ASSERT_TRUE(assets->auxiliary.has_value());
  EXPECT_EQ(assets->auxiliary->labels, (std::vector<std::string>{"cricket", "katydid", "cricket", "frog"}));
  // A filter keeps its nonzero weights and the bin of the first one, so the all-zero row loads as
  // an empty filter, not as an error.
  EXPECT_EQ(assets->auxiliary->frontend.filters(), (std::vector<SparseFilter>{{{2.0f}, 4}, {}}));
  EXPECT_EQ(assets->auxiliary->merges, (MergePairs{{1, 0}, {0, 1}, {0, 0}}));
}

TEST(EnsembleAssets, WithoutAnAuxiliaryOpensNoAuxiliaryFile) {
  const ScratchDir scratch;
  AudioEnsembleManifest manifest = write_manifest(scratch, {});
  // With the directory gone, an attempt to open an auxiliary file would fail the load, so success
  // shows that none was opened.
  std::filesystem::remove_all(scratch.path() / "aux");
  manifest.auxiliary.reset();
  const auto assets = AudioEnsembleAssets::load(scratch.path() / "ensemble.toml", manifest);
  ASSERT_TRUE(assets) << assets.error().display();
  EXPECT_FALSE(assets->auxiliary.has_value());
}

// Expected order: primary labels, primary front-end, auxiliary labels, auxiliary front-end,
// merges. Within a merge the source is looked up before the target, and names are compared with
// their case.
TEST(EnsembleAssets, ReportsTheFirstFailureInLoadOrder) {
  struct Case {
    const char* name;
    std::vector<AuxiliaryMerge> merges;
    // A plain function pointer, so the lambdas given here must capture nothing.
    void (*spoil)(const ScratchDir&, AudioEnsembleManifest&);
    std::string expected;
  };
  const auto no_change = [](const ScratchDir&, AudioEnsembleManifest&) {};
  // clang-format off
  const std::vector<Case> cases = {
      {"merge source checked before target", {{"owl", "cricket"}}, no_change,
       "Invalid audio frame ensemble manifest: auxiliary label 'owl' is not present in 'aux/labels.txt'"},
      {"merge target", {{"frog", "Owl"}}, no_change,
       "Invalid audio frame ensemble manifest: primary label 'Owl' is not present in 'labels.txt'"},
      {"primary labels before everything", {{"owl", "cricket"}},
       [](const ScratchDir&, AudioEnsembleManifest& manifest) {
         // Three faults together with the unknown merge names: the label count is the one
         // reported.
         manifest.frontend.window_sha256 = std::string(64, 'a');
         manifest.class_count = 2;
       },
       "Invalid audio frame ensemble manifest: label file 'labels.txt' has 3 labels, expected 2"},
      {"primary front-end before auxiliary labels", {},
       [](const ScratchDir&, AudioEnsembleManifest& manifest) {
         manifest.frontend.filterbank_sha256 = std::string(64, 'b');
         manifest.auxiliary->labels_sha256 = std::string(64, 'c');
       },
       "Model hash mismatch for 'audio ensemble filterbank asset': expected " + std::string(64, 'b') +
           ", actual " + testing::digest_of(testing::float32({0, 1, 0, 0, 0}))},
      {"auxiliary labels before auxiliary front-end", {},
       [](const ScratchDir&, AudioEnsembleManifest& manifest) {
         manifest.auxiliary->class_count = 5;
         manifest.auxiliary->frontend.window_sha256 = std::string(64, 'd');
       },
       "Invalid audio frame ensemble manifest: label file 'aux/labels.txt' has 4 labels, expected 5"},
      {"auxiliary front-end before merges", {{"owl", "cricket"}},
       [](const ScratchDir&, AudioEnsembleManifest& manifest) {
         manifest.auxiliary->frontend.window_sha256 = std::string(64, 'e');
       },
       "Model hash mismatch for 'audio ensemble window asset': expected " + std::string(64, 'e') + ", actual " +
           testing::digest_of(testing::float32({0.5f, 0.5f}))},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    // A fresh directory and manifest for each case, so one case's damage cannot reach the next.
    const ScratchDir scratch;
    AudioEnsembleManifest manifest = write_manifest(scratch, test_case.merges);
    // Spoiling comes after the files are written, so fields left alone still match the disk.
    test_case.spoil(scratch, manifest);
    const auto assets = AudioEnsembleAssets::load(scratch.path() / "ensemble.toml", manifest);
    ASSERT_FALSE(assets) << test_case.name;
    EXPECT_EQ(assets.error().display(), test_case.expected) << test_case.name;
  }
}

}  // namespace
}  // namespace quorvel::audio
