// The single-pass detector runner on the stand-in device: load-time refusals
// in their order, and a constant detector whose rows come back mapped out of
// the letterbox, on device memory and through the host round trip alike.
#include "quorvel/gpu/models/yolo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models_test_support.h"
#include "scoped_environment.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::image_manifest;
using testing::test_context;
using testing::test_request;

// Builds a manifest that loads as it stands; the tests below start from it and edit what they
// need. Its letterbox, yolo_e2e and Unit normalization go together, and changing one here would
// shift which refusal the edited cases meet.
ModelManifest e2e_manifest(std::string model_file = "runner_yolo_e2e.onnx") {
  ModelManifest manifest =
      image_manifest("det", std::move(model_file), {preprocess::Letterbox{}}, {postprocess::YoloE2e{}}, {64, 64});
  testing::with_labels(manifest);
  return manifest;
}

// Success becomes the text "loaded", so one string comparison covers both outcomes, and a case
// that loads when it should be refused shows up as a plain mismatch.
std::string load_error(const ModelManifest& manifest) {
  auto loaded = YoloModel::load(test_context(), manifest, fixtures_dir());
  return loaded ? "loaded" : loaded.error().display();
}

// The expected box can be traced back to the canvas: x from 20 to 60 times 0.5 gives 10 to 30, and
// y from 8 to 48 times 0.5 plus 16 gives 20 to 40. Dividing the pixel box by 128 and 64 gives the
// normalised one: 20 / 128 = 0.15625, 48 / 64 = 0.75.
TEST(ModelsYoloTest, ConstantDetectorRowsAreMappedOutOfTheLetterbox) {
  // A 128 × 64 image in a 64 × 64 canvas: scale 0.5, 16 rows of padding on top.
  const Detection expected{"dog", 1, 0.9f, {0.15625f, 0.125f, 0.46875f, 0.75f}, BBox{20.0f, 8.0f, 60.0f, 48.0f}};
  for (const char* roundtrip : {"0", "1"}) {
    SCOPED_TRACE(roundtrip);
    // Set before the load and kept alive for the whole iteration, because the loaded model reports
    // the setting below.
    testing::ScopedEnvironment environment("QUORVEL_ENGINE_GPU_YOLO_HOST_ROUNDTRIP", roundtrip);
    auto model = YoloModel::load(test_context(), e2e_manifest(), fixtures_dir());
    ASSERT_TRUE(model) << model.error().display();
    // Shows that the switch took effect; without this check both passes could take the same path
    // and their equal results would prove nothing.
    EXPECT_EQ((*model)->host_roundtrip(), std::string(roundtrip) == "1");
    auto result = (*model)->detect(test_request(), ImageInput(testing::raw_image(128, 64)), {});
    ASSERT_TRUE(result) << result.error().display();
    // The whole vector is compared, so the model's other row, scored 0.1, has to be dropped by the
    // threshold that applies when the request gives none.
    EXPECT_EQ(result->detections, std::vector<Detection>{expected});
    EXPECT_EQ(result->image_size, ImageSize(128, 64));
  }
}

TEST(ModelsYoloTest, RequestThresholdAndMissingFilesReachTheCaller) {
  auto model = YoloModel::load(test_context(), e2e_manifest(), fixtures_dir());
  ASSERT_TRUE(model) << model.error().display();
  const auto detect = [&](const ImageInput& image, DetectOverrides overrides) {
    return (*model)->detect(test_request(), image, overrides);
  };
  // The row scored 0.1 passes a request threshold of 0.05.
  auto low = detect(testing::raw_image(128, 64), {.threshold = 0.05f});
  ASSERT_TRUE(low) << low.error().display();
  EXPECT_EQ(low->detections.size(), 2u);

  auto missing = detect(std::filesystem::path("/nonexistent/image.jpg"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Image file not found: /nonexistent/image.jpg");
  // This path exists but is a directory, not an image. Only the error kind is compared, so the
  // wording of the message is left open.
  auto directory = detect(fixtures_dir(), {});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
}

TEST(ModelsYoloTest, ManifestRefusalsComeInLoadOrder) {
  struct Case {
    const char* name;
    void (*edit)(ModelManifest&);
    std::string message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"heatmap method",
       [](ModelManifest& m) { m.postprocess_method = {postprocess::HeatmapPeaks{0.5f, false, 8}}; },
       "Invalid manifest: YoloModel requires postprocess_method = yolo_e2e, kovabin_v5a, rtdetr_topk, or "
       "retinanet_soft_nms, got HeatmapPeaks { peak_threshold: 0.5, adaptive: false, point_to_box_half_size: 8 }"},
      {"e2e with resize", [](ModelManifest& m) { m.preprocess_method = {preprocess::Resize{}}; },
       "Invalid manifest: YoloModel requires preprocess_method = letterbox for yolo_e2e, got Resize"},
      {"kovabin with resize_min_max",
       [](ModelManifest& m) {
         m.postprocess_method = {postprocess::KovabinV5a{}};
         m.preprocess_method = {preprocess::ResizeMinMax{}};
       },
       "Invalid manifest: YoloModel requires preprocess_method = letterbox for kovabin_v5a, got ResizeMinMax"},
      {"rtdetr with letterbox", [](ModelManifest& m) { m.postprocess_method = {postprocess::RtDetrTopk{}}; },
       "Invalid manifest: YoloModel requires preprocess_method = resize for rtdetr_topk, got Letterbox"},
      {"retinanet with resize",
       [](ModelManifest& m) {
         // This manifest breaks two rules: Resize does not suit the method, and normalization is
         // still Unit, which a later case shows refused as well. The preprocessing message has to
         // win, which pins the order of the two checks.
         m.postprocess_method = {postprocess::RetinaNetSoftNms{}};
         m.preprocess_method = {preprocess::Resize{}};
       },
       "Invalid manifest: YoloModel requires preprocess_method = resize_min_max for retinanet_soft_nms, got Resize"},
      {"no input size", [](ModelManifest& m) { m.input_size.reset(); },
       "Invalid manifest: YoloModel requires manifest.input_size"},
      {"nhwc", [](ModelManifest& m) { m.layout = Layout::Nhwc; },
       "Invalid manifest: YoloModel requires NCHW layout, got Nhwc"},
      {"retinanet without normalization",
       [](ModelManifest& m) {
         // With resize_min_max the pairing is accepted, so loading gets as far as the
         // normalization check, where the baseline's Unit is refused.
         m.postprocess_method = {postprocess::RetinaNetSoftNms{}};
         m.preprocess_method = {preprocess::ResizeMinMax{}};
       },
       "Invalid manifest: YoloModel requires Imagenet normalization for retinanet_soft_nms, got Unit"},
      {"e2e with imagenet", [](ModelManifest& m) { m.normalization = Normalization::Imagenet; },
       "Invalid manifest: YoloModel requires Unit normalization for yolo_e2e, got Imagenet"},
      {"fp16 without file", [](ModelManifest& m) { m.precision = Precision::Fp16; },
       "Invalid manifest: precision = fp16 requires model_file_fp16 in manifest"},
      {"missing labels", [](ModelManifest& m) { m.labels_file = "no_such_labels.txt"; },
       "Label file not found: " + (fixtures_dir() / "no_such_labels.txt").string()},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manifest for each case keeps the edits from piling up; one left from an earlier case
    // could be reported first and hide the later one.
    ModelManifest manifest = e2e_manifest();
    c.edit(manifest);
    EXPECT_EQ(load_error(manifest), c.message);
  }
}

// The outcome depends on what the model declares. For yolo_e2e, [1, 300, 6] and [300, 6] load,
// while a seventh column, a batch of 2, a fourth dimension or zero rows is refused. For
// kovabin_v5a, 85 columns load but 5 do not: the class scores follow the first five columns, so 5
// leave no class at all.
TEST(ModelsYoloTest, DeclaredOutputsAndTypesAreCheckedAtLoad) {
  const std::string fp16_hint = "(FP16 ONNX must be converted with keep_io_types=True so I/O remains FP32)";
  struct Case {
    const char* model;
    PostprocessMethod method;
    std::string outcome;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"rows_1x300x6", {postprocess::YoloE2e{}}, "loaded"},
      {"rows_300x6", {postprocess::YoloE2e{}}, "loaded"},
      {"rows_dyn", {postprocess::YoloE2e{}}, "loaded"},
      {"rows_1x25200x85", {postprocess::KovabinV5a{}}, "loaded"},
      {"rows_1x300x7", {postprocess::YoloE2e{}},
       "Model 'det' output shape [1, 300, 7] does not match expected postprocessing method 'yolo_e2e'."},
      {"rows_2x300x6", {postprocess::YoloE2e{}},
       "Model 'det' output shape [2, 300, 6] does not match expected postprocessing method 'yolo_e2e'."},
      {"rows_1x1x300x6", {postprocess::YoloE2e{}},
       "Model 'det' output shape [1, 1, 300, 6] does not match expected postprocessing method 'yolo_e2e'."},
      {"rows_1x0x6", {postprocess::YoloE2e{}},
       "Model 'det' output shape [1, 0, 6] does not match expected postprocessing method 'yolo_e2e'."},
      {"rows_1x25200x5", {postprocess::KovabinV5a{}},
       "Model 'det' output shape [1, 25200, 5] does not match expected postprocessing method 'kovabin_v5a'."},
      {"half_input", {postprocess::YoloE2e{}},
       "Invalid manifest: model 'det' input dtype must be Float32 " + fp16_hint +
           ", got Tensor { element_type: Float16, dims: [1, 3, -1, -1] }"},
      {"half_output", {postprocess::YoloE2e{}},
       "Invalid manifest: model 'det' output dtype must be Float32 " + fp16_hint +
           ", got Tensor { element_type: Float16, dims: [1, 300, 6] }"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ModelManifest manifest = e2e_manifest(std::string("runner_decl_") + c.model + ".onnx");
    // Both methods in the table accept the baseline's letterbox and Unit normalization, so the
    // method can be replaced alone. A case for rtdetr_topk or retinanet_soft_nms would need its
    // preprocessing set here too.
    manifest.postprocess_method = c.method;
    EXPECT_EQ(load_error(manifest), c.outcome);
  }
}

// Surrounding spaces and letter case do not matter: " Exhaustive " still selects Exhaustive. An
// unrecognised word such as "fast" gives Heuristic instead of an error.
TEST(ModelsYoloTest, ConvolutionSearchFollowsTheEnvironment) {
  const std::vector<std::pair<std::string, trt::ConvolutionSearch>> cases = {
      {" Exhaustive ", trt::ConvolutionSearch::Exhaustive},
      {"DEFAULT", trt::ConvolutionSearch::Default},
      {"", trt::ConvolutionSearch::Heuristic},
      {"fast", trt::ConvolutionSearch::Heuristic},
  };
  for (const auto& [value, expected] : cases) {
    // The variable changes on each pass, so the function has to read it anew at each call; a
    // result kept from the first pass would fail the next row.
    testing::ScopedEnvironment environment("QUORVEL_ENGINE_GPU_YOLO_CONV_SEARCH", value);
    EXPECT_EQ(yolo::convolution_search_from_environment(), expected) << "'" << value << "'";
  }
}

}  // namespace
}  // namespace quorvel
