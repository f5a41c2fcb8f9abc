// The tiled heatmap-peak detector on the stand-in device: a probe whose
// location map is the tile's red plane finds one white pixel seen by two
// overlapping tiles once; the peak floor, class-map lookup and centre-distance
// suppression rules; load refusals.
#include "quorvel/gpu/models/tiled.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "models_test_support.h"
#include "quorvel/core/postprocess/heatmap.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {
namespace {

using testing::fixtures_dir;
using testing::test_context;
using testing::test_request;

ModelManifest tiled_manifest(std::uint32_t overlap = 64) {
  ModelManifest manifest = testing::image_manifest("tiles", "runner_tiled_probe.onnx", {preprocess::Resize{}},
                                                   {postprocess::HeatmapPeaks{0.5f, false, 8}}, {512, 512});
  manifest.normalization = Normalization::Unit;
  manifest.strategy = {strategy::Tiled{{512, 512}, overlap}};
  return manifest;
}

Detection point(float x, float y, float confidence) {
  return Detection{"p", 0, confidence, {x - 0.01f, y - 0.01f, x + 0.01f, y + 0.01f}, std::nullopt};
}

TEST(ModelsTiledTest, OneWhitePixelInTheOverlapGivesOneDetection) {
  // Pixel (460, 300) lies in the tiles at x = 0 and x = 448 of the first row.
  RawImage image = testing::raw_image(1000, 600);
  testing::set_pixel(image, 460, 300, 255, 255, 255);
  for (std::uint32_t overlap : {64u, 0u}) {
    SCOPED_TRACE(overlap);
    auto model = TiledModel::load(test_context(), tiled_manifest(overlap), fixtures_dir());
    ASSERT_TRUE(model) << model.error().display();
    auto result = (*model)->detect(test_request(), image, {});
    ASSERT_TRUE(result) << result.error().display();
    const Detection expected{
        "unknown_0",
        0,
        1.0f,
        {(460.0f - 8.0f) / 1000.0f, (300.0f - 8.0f) / 600.0f, (460.0f + 8.0f) / 1000.0f, (300.0f + 8.0f) / 600.0f},
        std::nullopt};
    EXPECT_EQ(result->detections, std::vector<Detection>{expected});
    EXPECT_EQ(result->image_size, ImageSize(1000, 600));
  }
}

// Each tile asks the stop scope: a stop heard at the third tile ends the image
// there with the stop's error, before its other tiles run.
TEST(ModelsTiledTest, EachTileHearsAStop) {
  auto model = TiledModel::load(test_context(), tiled_manifest(0), fixtures_dir());
  ASSERT_TRUE(model) << model.error().display();
  const RawImage image = testing::raw_image(512 * 4, 512 * 4);
  int asks = 0;
  const StopCheck at_the_third_tile = [&asks] { return ++asks == 3; };
  const StopScope scope(at_the_third_tile, std::chrono::steady_clock::duration::zero());
  const auto stopped = (*model)->detect(test_request(), image, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), stopped_error());
  EXPECT_EQ(asks, 3);
}

// An image beyond the limits fails alone: too large a cover before any tile
// runs (no stop scope was asked), too many detections at the tile that
// passes the count; at each limit it is detected as before.
TEST(ModelsTiledTest, AnImageBeyondItsLimitsFailsByName) {
  // Three white pixels, far apart in the first of four 512-pixel tiles, which
  // cover 1,048,576 pixels of a 1000 × 600 image.
  RawImage image = testing::raw_image(1000, 600);
  for (const auto& [x, y] : {std::pair{40, 40}, std::pair{200, 300}, std::pair{400, 100}}) {
    testing::set_pixel(image, x, y, 255, 255, 255);
  }
  struct Case {
    const char* name;
    tiled::ImageLimits limits;
    std::string outcome;
    int tiles_asked;
  };
  const Case cases[] = {
      {"at both limits", {1'048'576, 3}, "3 detections", 4},
      {"cover past its limit",
       {1'048'575, 3},
       "the image: its tiles would cover 1048576 pixels, more than the limit of 1048575",
       0},
      {"detections past their limit", {1'048'576, 2}, "the image: its tiles found more than 2 detections", 1},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto model = TiledModel::load(test_context(), tiled_manifest(0), fixtures_dir(), test_case.limits);
    ASSERT_TRUE(model) << model.error().display();
    // Decoded first: the tiles' asks are counted apart from the upload's.
    auto decoded = (*model)->decode_image(test_request(), ImageInput(image));
    ASSERT_TRUE(decoded) << decoded.error().display();
    int asks = 0;
    const StopCheck count_asks = [&asks] {
      ++asks;
      return false;
    };
    const StopScope scope(count_asks, std::chrono::steady_clock::duration::zero());
    const auto result = (*model)->detect_decoded(test_request(), *decoded, {});
    EXPECT_EQ(result ? std::to_string(result->detections.size()) + " detections" : result.error().display(),
              test_case.outcome);
    EXPECT_EQ(asks, test_case.tiles_asked);
  }
  // A file is named by its path.
  auto model = TiledModel::load(test_context(), tiled_manifest(0), fixtures_dir(), {1, 3});
  ASSERT_TRUE(model) << model.error().display();
  const std::filesystem::path file = fixtures_dir() / "prep_landscape.JPG";
  const auto refused = (*model)->detect(test_request(), ImageInput(file), {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with(path_display(file) + ": its tiles would cover "))
      << refused.error().display();
  EXPECT_TRUE(refused.error().display().ends_with(" pixels, more than the limit of 1")) << refused.error().display();
}

TEST(ModelsTiledTest, RequestThresholdIsCheckedAndCapsApply) {
  auto model = TiledModel::load(test_context(), tiled_manifest(), fixtures_dir());
  ASSERT_TRUE(model) << model.error().display();
  RawImage image = testing::raw_image(100, 80);
  testing::set_pixel(image, 10, 10, 255, 255, 255);
  testing::set_pixel(image, 60, 50, 200, 200, 200);
  auto both = (*model)->detect(test_request(), image, {});
  ASSERT_TRUE(both) << both.error().display();
  ASSERT_EQ(both->detections.size(), 2u);
  EXPECT_EQ(both->detections[0].confidence, 1.0f);
  auto capped = (*model)->detect(test_request(), image, {.max_detections = 1});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->detections, std::vector<Detection>{both->detections[0]});
  auto refused = (*model)->detect(test_request(), image, {.threshold = 1.5f});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got 1.5");
}

TEST(ModelsTiledTest, PeakFloorAndClassMapCell) {
  EXPECT_FLOAT_EQ(tiled::peak_floor(0.3f, 2.0f, true), 0.6f);
  EXPECT_FLOAT_EQ(tiled::peak_floor(0.3f, 0.5f, true), 0.3f);
  EXPECT_FLOAT_EQ(tiled::peak_floor(0.05f, 0.5f, true), 0.1f);
  EXPECT_FLOAT_EQ(tiled::peak_floor(0.05f, 0.5f, false), 0.05f);
  // A class map of half the resolution: row 7, column 9 read from row 3, column 4.
  EXPECT_EQ(postprocess::class_map_index(7, 16, 8), 3u);
  EXPECT_EQ(postprocess::class_map_index(9, 20, 10), 4u);
  EXPECT_EQ(postprocess::class_map_index(9, 20, 20), 9u);
}

TEST(ModelsTiledTest, DeduplicationKeepsTheFirstOfCloseCentres) {
  // Centres 10 pixels apart on a 1000-pixel side: closer than a radius of 16, not of 8.
  std::vector<Detection> detections = {point(0.5f, 0.5f, 0.9f), point(0.51f, 0.5f, 0.9f), point(0.8f, 0.8f, 0.5f)};
  std::vector<Detection> wide = detections;
  tiled::deduplicate_tiled(wide, 1000.0f, 1000.0f, 16.0f);
  EXPECT_EQ(wide, (std::vector<Detection>{detections[0], detections[2]}));
  std::vector<Detection> narrow = detections;
  tiled::deduplicate_tiled(narrow, 1000.0f, 1000.0f, 8.0f);
  EXPECT_EQ(narrow, detections);
  // Close centres on either side of a radius-wide cell's edge (15.9 and 16.1
  // pixels, 31.9 and 32.1 pixels down), and one just over a radius from the first.
  std::vector<Detection> across = {point(0.0159f, 0.0319f, 0.9f), point(0.0161f, 0.0321f, 0.8f),
                                   point(0.0159f, 0.0481f, 0.7f)};
  tiled::deduplicate_tiled(across, 1000.0f, 1000.0f, 16.0f);
  EXPECT_EQ(across, (std::vector<Detection>{point(0.0159f, 0.0319f, 0.9f), point(0.0159f, 0.0481f, 0.7f)}));
}

TEST(ModelsTiledTest, LoadRefusals) {
  struct Case {
    const char* name;
    void (*edit)(ModelManifest&);
    std::string outcome;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"single strategy", [](ModelManifest& m) { m.strategy = {strategy::Single{}}; },
       "Invalid manifest: TiledModel requires inference.strategy = \"tiled\", got Single"},
      {"overlap as large as a tile", [](ModelManifest& m) { m.strategy = {strategy::Tiled{{512, 512}, 512}}; },
       "Invalid manifest: TiledModel: tile_overlap (512) must be <= 256"},
      {"overlap past half a tile", [](ModelManifest& m) { m.strategy = {strategy::Tiled{{512, 1024}, 257}}; },
       "Invalid manifest: TiledModel: tile_overlap (257) must be <= 256"},
      {"tile below the least side", [](ModelManifest& m) { m.strategy = {strategy::Tiled{{512, 16}, 0}}; },
       "Invalid manifest: TiledModel: tile_size side (16) must be >= 32"},
      {"softmax", [](ModelManifest& m) { m.postprocess_method = {postprocess::Softmax{}}; },
       "Invalid manifest: TiledModel requires postprocessing.method = \"heatmap_peaks\", got Softmax"},
      {"letterbox", [](ModelManifest& m) { m.preprocess_method = {preprocess::Letterbox{}}; },
       "Invalid manifest: TiledModel only supports preprocessing.method = \"resize\" in Wave 4 MVP, got Letterbox"},
      {"no normalization", [](ModelManifest& m) { m.normalization.reset(); },
       "Invalid manifest: tiled image manifest missing 'normalization' field"},
      {"no input size", [](ModelManifest& m) { m.input_size.reset(); },
       "Invalid manifest: tiled image manifest missing 'input_size' field"},
      {"input size not the tile", [](ModelManifest& m) { m.input_size = UnsignedPair{256, 256}; },
       "Invalid manifest: tiled manifest mismatch: input_size = [256, 256] but tile_size = [512, 512] — they must "
       "agree (single-tile inference, no resize)"},
      {"no layout", [](ModelManifest& m) { m.layout.reset(); },
       "Invalid manifest: tiled MVP requires layout = nchw, got None"},
      {"fp16", [](ModelManifest& m) { m.precision = Precision::Fp16; },
       "Invalid manifest: manifest precision = fp16 requires file_fp16"},
      {"rank-3 output", [](ModelManifest& m) { m.model_file = "runner_decl_heat_rank3.onnx"; },
       "Model 'tiles' output shape [1, 64, 64] (expected rank-4 [N, C, H, W]) does not match expected "
       "postprocessing method 'heatmap_peaks'."},
      {"normalization none", [](ModelManifest& m) { m.normalization = Normalization::None; },
       "Invalid manifest: tiled GPU preprocess does not support normalization = none yet"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelManifest manifest = tiled_manifest();
    c.edit(manifest);
    auto loaded = TiledModel::load(test_context(), manifest, fixtures_dir());
    EXPECT_EQ(loaded ? "loaded" : loaded.error().display(), c.outcome);
  }
}

}  // namespace
}  // namespace quorvel
