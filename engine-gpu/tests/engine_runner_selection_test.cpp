/*
 * Writes manifest text into a temporary model folder, loads it with load_manifest and checks which
 * RunnerKind select_runner returns, so parsing and selection are exercised together. The refusal
 * test passes the same loaded manifest to build_loaded_model_inner as well, and both calls must
 * return an equal error.
 */
#include "quorvel/gpu/engine/runner_selection.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel::testing {
namespace {

const std::string kTiled = "[inference]\nstrategy = \"tiled\"\ntile_size = [64, 64]\ntile_overlap = 8\n";
const std::string kSlidingWindow =
    "[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\nsegment_stride_s = 3.0\n";
// Goes with kTiled: the tiled case replaces both the inference and the postprocessing defaults of
// detector_manifest.
const std::string kHeatmapPeaks =
    "[postprocessing]\nmethod = \"heatmap_peaks\"\npeak_threshold = 0.5\npoint_to_box_half_size = 4\n"
    "adaptive = false\n";

class RunnerSelectionTest : public ::testing::Test {
 protected:
  // Each call overwrites the same m/manifest.toml, so a loop can call it repeatedly. A load
  // failure is recorded without stopping the test, and the caller then gets an empty manifest.
  ModelManifest manifest_from(const std::string& text) {
    directory_.write("m/manifest.toml", text);
    auto manifest = load_manifest(directory_.root() / "m" / "manifest.toml");
    EXPECT_TRUE(manifest) << manifest.error().display();
    return manifest ? std::move(manifest).value() : ModelManifest{};
  }

  ModelDirectory directory_;
};

struct SelectionCase {
  std::string name;
  std::string manifest;
  RunnerKind expected;
};

// Every runner loads from its model files, covered by the runner tests.
TEST_F(RunnerSelectionTest, ChoosesByMethodPairThenByStrategy) {
  // The two mel rows differ only in postprocessing and must both give Audio. No model.onnx or
  // labels.txt is written, so selection has to work from the manifest alone.
  const std::vector<SelectionCase> cases = {
      {"detector", detector_manifest("m"), RunnerKind::Yolo},
      {"tiled", detector_manifest("m", "", kTiled, kHeatmapPeaks), RunnerKind::Tiled},
      {"classifier", classifier_manifest("m"), RunnerKind::Classifier},
      {"encoder", encoder_manifest("m", "onnx_sha256 = \"00\""), RunnerKind::Encoder},
      {"mel softmax", mel_manifest("m"), RunnerKind::Audio},
      {"mel sigmoid", mel_manifest("m", "method = \"sigmoid\"\nconfidence_threshold = 0.5\n"), RunnerKind::Audio},
      {"raw audio", raw_audio_manifest("m"), RunnerKind::RawAudio},
      {"events", event_manifest("m", 2), RunnerKind::AudioEvent},
  };
  for (const SelectionCase& selection : cases) {
    const ModelManifest manifest = manifest_from(selection.manifest);
    auto kind = select_runner(manifest);
    ASSERT_TRUE(kind) << selection.name << ": " << kind.error().display();
    EXPECT_EQ(*kind, selection.expected) << selection.name;
  }
}

TEST_F(RunnerSelectionTest, RefusesImageDetectorsOnSlidingWindowsNamingTheirType) {
  for (const auto& [subtype, type_name] : std::vector<std::pair<std::string, std::string>>{
           {"", "Detector"}, {"subtype = \"overhead\"", "OverheadDetector"}}) {
    const ModelManifest manifest = manifest_from(detector_manifest("m", subtype, kSlidingWindow));
    const QuorvelEngineError expected = QuorvelEngineError::invalid_manifest(
        "manifest 'm': sliding_window strategy is reserved for audio models, but model_type = " + type_name);
    auto kind = select_runner(manifest);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), expected);
    // The null first argument and the absent model file mean the expected error can only appear if
    // the strategy is refused before either is needed.
    auto built = build_loaded_model_inner(nullptr, manifest, directory_.root() / "m");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), expected);
  }
}

}  // namespace
}  // namespace quorvel::testing
