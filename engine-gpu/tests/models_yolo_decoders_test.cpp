// The single-pass detector runner end to end with the decoders of anchor,
// top-k and soft-NMS detectors: constant models whose rows come back chosen,
// suppressed, capped and mapped to the source image as each method's
// preprocessing asks (letterbox out of its padding, resize left normalised,
// the minimum-maximum size of each image), with the manifest's and the
// request's settings, and the output shapes each method accepts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models_test_support.h"
#include "quorvel/gpu/models/yolo.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::test_context;
using testing::test_request;

ModelManifest detector_manifest(std::string model_file, PreprocessMethod preprocessing,
                                PostprocessMethod postprocessing, UnsignedPair input_size) {
  ModelManifest manifest =
      testing::image_manifest("det", std::move(model_file), preprocessing, postprocessing, input_size);
  manifest.labels_file = "decoder_labels.txt";
  manifest.label_format = LabelFormat::OnePerLine;
  return manifest;
}

ModelManifest kovabin_manifest(std::string model_file) {
  ModelManifest manifest =
      detector_manifest(std::move(model_file), {preprocess::Letterbox{}}, {postprocess::KovabinV5a{}}, {64, 64});
  manifest.confidence_threshold = 0.3f;
  return manifest;
}

ModelManifest rtdetr_manifest(std::string model_file = "decoder_rtdetr.onnx") {
  return detector_manifest(std::move(model_file), {preprocess::Resize{}}, {postprocess::RtDetrTopk{}}, {32, 32});
}

// Minimum side 32, maximum side 64.
ModelManifest retinanet_manifest(std::string model_file = "decoder_retinanet.onnx") {
  ModelManifest manifest = detector_manifest(std::move(model_file), {preprocess::ResizeMinMax{}},
                                             {postprocess::RetinaNetSoftNms{}}, {32, 64});
  manifest.normalization = Normalization::Imagenet;
  return manifest;
}

Result<DetectResult> detect(const ModelManifest& manifest, const RawImage& image, const DetectOverrides& overrides) {
  auto model = YoloModel::load(test_context(), manifest, fixtures_dir());
  if (!model) return std::move(model).error();
  return (*model)->detect(test_request(), ImageInput(image), overrides);
}

std::string load_outcome(const ModelManifest& manifest) {
  auto loaded = YoloModel::load(test_context(), manifest, fixtures_dir());
  return loaded ? "loaded" : loaded.error().display();
}

struct DecodeCase {
  const char* name;
  void (*edit)(ModelManifest&);
  RawImage image;
  DetectOverrides overrides;
  std::vector<Detection> expected;
};

void keep_manifest(ModelManifest&) {}

void expect_detections(const ModelManifest& base, const DecodeCase& c) {
  SCOPED_TRACE(c.name);
  ModelManifest manifest = base;
  c.edit(manifest);
  auto result = detect(manifest, c.image, c.overrides);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->detections, c.expected);
  EXPECT_EQ(result->image_size, ImageSize(c.image.width, c.image.height));
}

TEST(ModelsYoloDecodersTest, KovabinRowsAreChosenSuppressedAndMappedOutOfEitherLetterbox) {
  // A 256 x 128 image fills the 64 x 64 input at scale 0.25 below 16 rows of
  // padding; a 64 x 128 one at scale 0.5 right of 16 columns of padding.
  const RawImage wide = testing::raw_image(256, 128);
  const RawImage tall = testing::raw_image(64, 128);
  const Detection wide_dog{"dog", 1, 0.5625f, {0.125f, 0.125f, 0.375f, 0.625f}, BBox{32, 16, 96, 80}};
  const Detection wide_overlapping_dog{"dog", 1, 0.375f, {0.15625f, 0.125f, 0.40625f, 0.625f}, BBox{40, 16, 104, 80}};
  const Detection wide_cat{"cat", 0, 0.375f, {0.15625f, 0.125f, 0.40625f, 0.625f}, BBox{40, 16, 104, 80}};
  const Detection wide_bird{"bird", 2, 0.25f, {0.5625f, 0.375f, 0.6875f, 0.625f}, BBox{144, 48, 176, 80}};
  // Reaches into the bottom padding: clamped to the image, not in pixels.
  const Detection wide_unknown{"unknown_3", 3, 0.75f, {0.8125f, 0.8125f, 0.9375f, 1.0f}, BBox{208, 104, 240, 136}};
  // Reaches into the left padding.
  const Detection tall_dog{"dog", 1, 0.5625f, {0.0f, 0.3125f, 0.25f, 0.5625f}, BBox{-16, 40, 16, 72}};
  const Detection tall_cat{"cat", 0, 0.375f, {0.0f, 0.3125f, 0.3125f, 0.5625f}, BBox{-12, 40, 20, 72}};
  const Detection tall_bird{"bird", 2, 1.0f, {0.34375f, 0.0625f, 0.65625f, 0.1875f}, BBox{22, 8, 42, 24}};

  // clang-format off
  const std::vector<DecodeCase> cases = {
      {"wide image: the padding-only row is skipped, the overlapping dog suppressed", keep_manifest, wide, {},
       {wide_unknown, wide_dog, wide_cat}},
      {"tall image: the row right of the picture is skipped", keep_manifest, tall, {},
       {tall_bird, tall_dog, tall_cat}},
      {"request threshold", keep_manifest, wide, {.threshold = 0.25f}, {wide_unknown, wide_dog, wide_cat, wide_bird}},
      {"request cap", keep_manifest, wide, {.max_detections = 2}, {wide_unknown, wide_dog}},
      {"no manifest threshold: 0.2", [](ModelManifest& m) { m.confidence_threshold.reset(); }, wide, {},
       {wide_unknown, wide_dog, wide_cat, wide_bird}},
      // 64 wide, 48 high: the wide image sits below 8 rows of padding, so the
      // bird reaches into the picture and the class-3 row lies in the padding.
      {"input 64 x 48", [](ModelManifest& m) { m.input_size = UnsignedPair{64, 48}; }, wide, {},
       {Detection{"bird", 2, 1.0f, {0.421875f, 0.0f, 0.578125f, 0.125f}, BBox{108, -16, 148, 16}},
        Detection{"dog", 1, 0.5625f, {0.125f, 0.375f, 0.375f, 0.875f}, BBox{32, 48, 96, 112}},
        Detection{"cat", 0, 0.375f, {0.15625f, 0.375f, 0.40625f, 0.875f}, BBox{40, 48, 104, 112}}}},
      {"manifest IoU threshold above the overlap; equal confidences in row order",
       [](ModelManifest& m) { m.postprocess_method = {postprocess::KovabinV5a{0.9f}}; }, wide, {},
       {wide_unknown, wide_dog, wide_overlapping_dog, wide_cat}},
  };
  // clang-format on
  // The same rows whether the model gives them as [1, N, 5+C] or [N, 5+C].
  for (const char* model_file : {"decoder_kovabin.onnx", "decoder_kovabin_rank2.onnx"}) {
    SCOPED_TRACE(model_file);
    for (const DecodeCase& c : cases) expect_detections(kovabin_manifest(model_file), c);
  }
  // Six columns: one class, confidence objectness × its score.
  const Detection one_class_cat{"cat", 0, 0.375f, wide_dog.bbox, wide_dog.pixel_bbox};
  expect_detections(kovabin_manifest("decoder_kovabin_one_class.onnx"),
                    {"one class", keep_manifest, wide, {}, {one_class_cat}});
}

TEST(ModelsYoloDecodersTest, RtDetrRowsStayNormalisedAndAreCappedByTopkAndRequest) {
  const RawImage image = testing::raw_image(100, 50);
  const Detection bird{"bird", 2, 0.5f, {0.125f, 0.25f, 0.375f, 0.75f}, std::nullopt};
  const Detection cat{"cat", 0, 0.875f, {0.0f, 0.25f, 1.0f, 0.75f}, std::nullopt};
  const Detection faint_dog{"dog", 1, 0.125f, {0.6875f, 0.6875f, 0.8125f, 0.8125f}, std::nullopt};
  const Detection unknown{"unknown_7", 7, 0.625f, {0.375f, 0.125f, 0.625f, 0.375f}, std::nullopt};
  const Detection dog{"dog", 1, 0.5f, {0.75f, 0.0f, 1.0f, 0.25f}, std::nullopt};
  const auto topk_3 = [](ModelManifest& m) { m.postprocess_method = {postprocess::RtDetrTopk{3}}; };

  const std::vector<DecodeCase> cases = {
      {"default threshold 0.2; overlapping boxes are all kept", keep_manifest, image, {}, {cat, unknown, bird, dog}},
      {"request threshold", keep_manifest, image, {.threshold = 0.1f}, {cat, unknown, bird, dog, faint_dog}},
      {"manifest threshold", [](ModelManifest& m) { m.confidence_threshold = 0.6f; }, image, {}, {cat, unknown}},
      {"manifest topk", topk_3, image, {}, {cat, unknown, bird}},
      {"request cap below topk", topk_3, image, {.max_detections = 2}, {cat, unknown}},
      {"request cap above topk", topk_3, image, {.max_detections = 5}, {cat, unknown, bird}},
      {"request cap alone", keep_manifest, image, {.max_detections = 1}, {cat}},
  };
  for (const DecodeCase& c : cases) expect_detections(rtdetr_manifest(), c);
}

TEST(ModelsYoloDecodersTest, RetinaNetBoxesAreNormalisedToTheSizeEachImageRanAt) {
  // 200 x 50 runs at 64 x 16 (the long side capped at 64); 50 x 100 at 32 x 64.
  const RawImage landscape = testing::raw_image(200, 50);
  const RawImage portrait = testing::raw_image(50, 100);
  // The best box comes first and decays the others of its class by their
  // overlap: the first row keeps 0.9 × exp(−(1/3)² / 0.5) above 0.6, its
  // duplicate falls to about 0.087; the bird is only removed by the hard
  // suppression; confidences are the undecayed scores.
  const Detection best{"cat", 0, 0.95f, {0.0625f, 0.0f, 0.1875f, 0.5f}, std::nullopt};
  const Detection cat{"cat", 0, 0.9f, {0.0f, 0.0f, 0.125f, 0.5f}, std::nullopt};
  const Detection dog{"dog", 1, 0.75f, {0.25f, 0.5f, 0.375f, 1.0f}, std::nullopt};
  const Detection bird{"bird", 2, 0.7f, {0.25f, 0.5f, 0.375f, 1.0f}, std::nullopt};
  const Detection unknown{"unknown_5", 5, 0.625f, {0.375f, 0.0f, 0.5f, 0.5f}, std::nullopt};
  const auto manifest_cap_3 = [](ModelManifest& m) {
    m.postprocess_method = {postprocess::RetinaNetSoftNms{0.5f, 0.5f, 0.6f, 0.8f, 3}};
  };

  // clang-format off
  const std::vector<DecodeCase> cases = {
      {"landscape", keep_manifest, landscape, {}, {best, cat, dog, unknown}},
      {"portrait",
       keep_manifest,
       portrait,
       {},
       {Detection{"cat", 0, 0.95f, {0.125f, 0.0f, 0.375f, 0.125f}, std::nullopt},
        Detection{"cat", 0, 0.9f, {0.0f, 0.0f, 0.25f, 0.125f}, std::nullopt},
        Detection{"dog", 1, 0.75f, {0.5f, 0.125f, 0.75f, 0.25f}, std::nullopt},
        Detection{"unknown_5", 5, 0.625f, {0.75f, 0.0f, 1.0f, 0.125f}, std::nullopt}}},
      {"request cap", keep_manifest, landscape, {.max_detections = 2}, {best, cat}},
      {"manifest cap", manifest_cap_3, landscape, {}, {best, cat, dog}},
      {"request cap above the manifest's", manifest_cap_3, landscape, {.max_detections = 10}, {best, cat, dog}},
      {"hard IoU threshold 1 keeps the other class",
       [](ModelManifest& m) { m.postprocess_method = {postprocess::RetinaNetSoftNms{0.5f, 0.5f, 0.6f, 1.0f, 200}}; },
       landscape,
       {},
       {best, cat, dog, bird, unknown}},
      {"request threshold", keep_manifest, landscape, {.threshold = 0.92f}, {best}},
      {"manifest threshold", [](ModelManifest& m) { m.confidence_threshold = 0.8f; }, landscape, {}, {best, cat}},
  };
  // clang-format on
  for (const DecodeCase& c : cases) expect_detections(retinanet_manifest(), c);

  // A lower candidate threshold admits the row whose class is 1.5.
  ModelManifest admitting = retinanet_manifest();
  admitting.postprocess_method = {postprocess::RetinaNetSoftNms{0.4f, 0.5f, 0.6f, 0.8f, 200}};
  auto refused = detect(admitting, landscape, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "ONNX Runtime error: retinanet_soft_nms class_id must be a non-negative integer, got 1.5");
}

TEST(ModelsYoloDecodersTest, OutputShapesAreCheckedAtLoadAndAtRunTime) {
  const std::string seven_columns = "decoder_rtdetr_7_columns.onnx";
  EXPECT_EQ(load_outcome(rtdetr_manifest(seven_columns)),
            "Model 'det' output shape [1, 1, 7] does not match expected postprocessing method 'rtdetr_topk'.");
  EXPECT_EQ(load_outcome(retinanet_manifest(seven_columns)),
            "Model 'det' output shape [1, 1, 7] does not match expected postprocessing method 'retinanet_soft_nms'.");
  // Seven columns are a two-class anchor model, whose class score of 2 the decoder refuses.
  auto out_of_range = detect(kovabin_manifest(seven_columns), testing::raw_image(64, 64), {});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().display(),
            "ONNX Runtime error: kovabin_v5a output contains scores outside [0.0, 1.0]");

  // Declared [b, n, 6], given as [2, 1, 6].
  auto batch_of_two = detect(rtdetr_manifest("decoder_rtdetr_batch_2.onnx"), testing::raw_image(8, 8), {});
  ASSERT_FALSE(batch_of_two);
  EXPECT_EQ(batch_of_two.error().display(), "ONNX Runtime error: yolo_e2e output shape unexpected: [2, 1, 6]");

  auto no_rows = detect(rtdetr_manifest("decoder_rtdetr_no_rows.onnx"), testing::raw_image(8, 8), {});
  ASSERT_TRUE(no_rows) << no_rows.error().display();
  EXPECT_EQ(no_rows->detections, std::vector<Detection>{});
}

}  // namespace
}  // namespace quorvel
