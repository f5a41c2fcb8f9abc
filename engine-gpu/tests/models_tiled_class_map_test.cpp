// The tiled heatmap-peak detector with a class map, end to end on an image of
// twelve overlapping tiles: probes whose location map is the tile's red plane
// and whose class map is its green and blue planes, one of the two maps at
// half resolution, so each coloured pixel is a peak of a known class and
// score, seen by up to four tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "models_test_support.h"
#include "quorvel/gpu/models/tiled.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::test_context;
using testing::test_request;

constexpr float kImageWidth = 150.0f;
constexpr float kImageHeight = 100.0f;
constexpr float kHalfSize = 4.0f;

// Tiles of 64 pixels, peak threshold 0.3, boxes of half size 4.
ModelManifest class_map_manifest(std::string model_file, std::uint32_t overlap, bool adaptive) {
  ModelManifest manifest = testing::image_manifest("tiles", std::move(model_file), {preprocess::Resize{}},
                                                   {postprocess::HeatmapPeaks{0.3f, adaptive, 4}}, {64, 64});
  manifest.normalization = Normalization::Unit;
  manifest.strategy = {strategy::Tiled{{64, 64}, overlap}};
  manifest.labels_file = "decoder_labels.txt";
  manifest.label_format = LabelFormat::OnePerLine;
  return manifest;
}

// The square box around a peak at source pixel (x, y), clamped to the image.
Detection peak(std::string label, std::uint32_t class_id, float score, float x, float y) {
  return Detection{
      std::move(label),
      class_id,
      score,
      {std::clamp((x - kHalfSize) / kImageWidth, 0.0f, 1.0f), std::clamp((y - kHalfSize) / kImageHeight, 0.0f, 1.0f),
       std::min((x + kHalfSize) / kImageWidth, 1.0f), std::min((y + kHalfSize) / kImageHeight, 1.0f)},
      std::nullopt};
}

float unit(float channel) { return channel / 255.0f; }

void keep_manifest(ModelManifest&) {}

TEST(ModelsTiledClassMapTest, PeaksTakeTheirClassFromTheOtherMapAndOverlapsCollapse) {
  // Score = red × the greatest of green (cat) and blue (dog). Even
  // coordinates, as the tile origins are: a half-resolution map keeps each
  // pixel's own values.
  RawImage image = testing::raw_image(150, 100);
  testing::set_pixel(image, 56, 20, 255, 255, 0);    // in the overlap of two tiles
  testing::set_pixel(image, 148, 98, 255, 0, 255);   // near the corner, in four tiles
  testing::set_pixel(image, 100, 70, 255, 0, 128);   // in two tiles
  testing::set_pixel(image, 104, 72, 204, 0, 153);   // under 5 pixels from the last, weaker
  testing::set_pixel(image, 10, 90, 255, 100, 100);  // equal class values: the first class
  testing::set_pixel(image, 30, 50, 255, 50, 50);    // a strong peak of a weak class
  testing::set_pixel(image, 140, 10, 20, 255, 0);    // a faint peak of a certain class
  const Detection overlap_cat = peak("cat", 0, 1.0f, 56, 20);
  const Detection corner_dog = peak("dog", 1, 1.0f, 148, 98);
  const Detection dog = peak("dog", 1, unit(128), 100, 70);
  const Detection close_dog = peak("dog", 1, unit(204) * unit(153), 104, 72);
  const Detection tied_cat = peak("cat", 0, unit(100), 10, 90);
  const Detection weak_class_cat = peak("cat", 0, unit(50), 30, 50);
  const Detection faint_cat = peak("cat", 0, unit(20), 140, 10);

  struct Case {
    const char* name;
    std::uint32_t overlap;
    bool adaptive;
    void (*edit)(ModelManifest&);
    DetectOverrides overrides;
    std::vector<Detection> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"overlap 16: duplicates and the close weaker dog suppressed", 16, false, keep_manifest, {},
       {overlap_cat, corner_dog, dog, tied_cat}},
      {"overlap 0: no suppression, so the close dog stays", 0, false, keep_manifest, {},
       {overlap_cat, corner_dog, dog, close_dog, tied_cat}},
      {"request cap", 16, false, keep_manifest, {.max_detections = 2}, {overlap_cat, corner_dog}},
      {"request threshold", 16, false, keep_manifest, {.threshold = 0.05f},
       {overlap_cat, corner_dog, dog, tied_cat, weak_class_cat, faint_cat}},
      // The adaptive floor of 0.1 would lose the faint peak; it is not applied with a class map.
      {"request threshold, adaptive", 16, true, keep_manifest, {.threshold = 0.05f},
       {overlap_cat, corner_dog, dog, tied_cat, weak_class_cat, faint_cat}},
      {"the manifest's confidence threshold is not this runner's", 16, false,
       [](ModelManifest& m) { m.confidence_threshold = 0.9f; }, {}, {overlap_cat, corner_dog, dog, tied_cat}},
  };
  // clang-format on
  for (const char* model_file : {"decoder_tiled_classes.onnx", "decoder_tiled_coarse_peaks.onnx"}) {
    SCOPED_TRACE(model_file);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ModelManifest manifest = class_map_manifest(model_file, c.overlap, c.adaptive);
      c.edit(manifest);
      auto model = TiledModel::load(test_context(), manifest, fixtures_dir());
      ASSERT_TRUE(model) << model.error().display();
      auto result = (*model)->detect(test_request(), image, c.overrides);
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->detections, c.expected);
      EXPECT_EQ(result->image_size, ImageSize(150, 100));
    }
  }
}

}  // namespace
}  // namespace quorvel
