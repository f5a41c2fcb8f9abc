#include "quorvel/gpu/engine/runner_selection.h"

#include <gtest/gtest.h>

#include <optional>

#include "engine_test_support.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel::testing {
namespace {

const std::string kTiled =
    "[inference]\nstrategy = \"tiled\"\ntile_size = [64, 64]\ntile_overlap = 8\n";
const std::string kSlidingWindow =
    "[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 3.0\nsegment_stride_s = 3.0\n";
const std::string kHeatmapPeaks =
    "[postprocessing]\nmethod = \"heatmap_peaks\"\npeak_threshold = 0.5\npoint_to_box_half_size = 4\n"
    "adaptive = false\n";

class RunnerSelectionTest : public ::testing::Test {
 protected:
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
  std::optional<std::string> runner_text;  // for runners not built in: how the refusal names them
};

TEST_F(RunnerSelectionTest, ChoosesByMethodPairThenByStrategyAndRefusesRunnersNotBuiltIn) {
  const std::vector<SelectionCase> cases = {
      {"detector", detector_manifest("m"), RunnerKind::Yolo,
       std::nullopt},
      {"tiled", detector_manifest("m", "", kTiled, kHeatmapPeaks), RunnerKind::Tiled,
       std::nullopt},
      {"classifier", classifier_manifest("m"), RunnerKind::Classifier,
       std::nullopt},
      {"encoder", encoder_manifest("m", "onnx_sha256 = \"00\""), RunnerKind::Encoder,
       std::nullopt},
      {"mel softmax", mel_manifest("m"), RunnerKind::Audio, std::nullopt},
      {"mel sigmoid", mel_manifest("m", "method = \"sigmoid\"\nconfidence_threshold = 0.5\n"), RunnerKind::Audio,
       std::nullopt},
      {"raw audio", raw_audio_manifest("m"), RunnerKind::RawAudio, std::nullopt},
      {"events", event_manifest("m", 2), RunnerKind::AudioEvent,
       "audio event runner (preprocessing: pcen_spectrogram, postprocessing: tf_event_peaks)"},
  };
  for (const SelectionCase& selection : cases) {
    const ModelManifest manifest = manifest_from(selection.manifest);
    auto kind = select_runner(manifest);
    ASSERT_TRUE(kind) << selection.name << ": " << kind.error().display();
    EXPECT_EQ(*kind, selection.expected) << selection.name;
    // Built-in runners load from the model files, covered by the runner tests.
    if (!selection.runner_text) continue;
    auto built = build_loaded_model_inner(nullptr, manifest, directory_.root() / "m");
    ASSERT_FALSE(built) << selection.name;
    EXPECT_EQ(built.error(), QuorvelEngineError::message("Model 'm' needs the " + *selection.runner_text +
                                                         ", which this engine build does not include"))
        << selection.name;
  }
}

TEST_F(RunnerSelectionTest, RefusesImageDetectorsOnSlidingWindowsNamingTheirType) {
  for (const auto& [subtype, type_name] :
       std::vector<std::pair<std::string, std::string>>{{"", "Detector"}, {"subtype = \"overhead\"", "OverheadDetector"}}) {
    const ModelManifest manifest = manifest_from(detector_manifest("m", subtype, kSlidingWindow));
    const QuorvelEngineError expected = QuorvelEngineError::invalid_manifest(
        "manifest 'm': sliding_window strategy is reserved for audio models, but model_type = " + type_name);
    auto kind = select_runner(manifest);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), expected);
    auto built = build_loaded_model_inner(nullptr, manifest, directory_.root() / "m");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), expected);
  }
}

}  // namespace
}  // namespace quorvel::testing
