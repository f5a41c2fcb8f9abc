/*
 * Checks heatmap post-processing at three levels: validating the maps, testing one cell for a
 * local maximum, and turning peaks into scored results. Location maps are [1, 1, H, W] and the
 * optional class map is [1, C, H, W], possibly on a coarser grid. Data comes from small literal
 * arrays, so each expected peak can be traced by hand.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/heatmap.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr std::string_view kDecoder = "tiled detector";

TEST(HeatmapMaps, AcceptsWellFormedMaps) {
  const std::vector<float> location(64 * 64, 0.5f);
  // The class grid is half the location grid in each direction, which validation must accept: the
  // two maps need not share H and W.
  const std::vector<float> classes(3 * 32 * 32, 0.1f);
  const auto location_map = TensorView4d::contiguous(location, {1, 1, 64, 64});
  const auto class_map = TensorView4d::contiguous(classes, {1, 3, 32, 32});
  EXPECT_TRUE(validate_heatmap_maps(location_map, nullptr, kDecoder));
  EXPECT_TRUE(validate_heatmap_maps(location_map, &class_map, kDecoder));
}

TEST(HeatmapMaps, RejectsBadShapesAndNonFiniteValuesInOrder) {
  const std::vector<float> two_channels(2 * 64 * 64, 0.5f);
  const std::vector<float> location(4 * 4, 0.5f);
  std::vector<float> location_with_nan = location;
  location_with_nan[7] = kNaN;
  const std::vector<float> classes(2 * 4 * 4, 0.5f);
  std::vector<float> classes_with_nan = classes;
  // The NaN sits in the very last of 2 × 4 × 4 = 32 elements, so a scan that stops early or covers
  // only the first class would miss it.
  classes_with_nan[31] = kNaN;
  const std::vector<float> none;

  const auto good_location = TensorView4d::contiguous(location, {1, 1, 4, 4});
  const auto good_classes = TensorView4d::contiguous(classes, {1, 2, 4, 4});
  const auto nan_classes = TensorView4d::contiguous(classes_with_nan, {1, 2, 4, 4});
  const auto no_classes = TensorView4d::contiguous(none, {1, 0, 4, 4});
  // Holds the same 32 values as good_classes, so nothing but the leading dimension of 2 can cause
  // the rejection.
  const auto batch_of_classes = TensorView4d::contiguous(classes, {2, 1, 4, 4});
  struct Case {
    TensorView4d location_map;
    const TensorView4d* class_map;
    const char* message;
  };
  // Two rows pair a faulty location map with nan_classes and expect the location message, so
  // location faults are reported ahead of non-finite class values. A null class map stands for a
  // model without one and is not itself a fault.
  const std::vector<Case> cases = {
      {TensorView4d::contiguous(two_channels, {1, 2, 64, 64}), &nan_classes,
       "tiled detector expects loc_map shape [1, 1, H, W] with non-empty H/W, got [1, 2, 64, 64]"},
      {TensorView4d::contiguous(none, {1, 1, 0, 64}), nullptr,
       "tiled detector expects loc_map shape [1, 1, H, W] with non-empty H/W, got [1, 1, 0, 64]"},
      {TensorView4d::contiguous(location, {2, 1, 2, 4}), nullptr,
       "tiled detector expects loc_map shape [1, 1, H, W] with non-empty H/W, got [2, 1, 2, 4]"},
      {TensorView4d::contiguous(location_with_nan, {1, 1, 4, 4}), &nan_classes,
       "tiled detector loc_map contains non-finite values"},
      {good_location, &no_classes,
       "tiled detector expects cls_map shape [1, C, H, W] with non-empty C/H/W, got [1, 0, 4, 4]"},
      {good_location, &batch_of_classes,
       "tiled detector expects cls_map shape [1, C, H, W] with non-empty C/H/W, got [2, 1, 4, 4]"},
      {good_location, &nan_classes, "tiled detector cls_map contains non-finite values"},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(error_text(validate_heatmap_maps(test_case.location_map, test_case.class_map, kDecoder)),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
  EXPECT_TRUE(validate_heatmap_maps(good_location, &good_classes, kDecoder));
}

// The cells of a map that are peaks of the whole map, in raster order.
std::vector<std::pair<std::size_t, std::size_t>> peaks(const std::vector<float>& values, std::size_t height,
                                                       std::size_t width) {
  // Passes the full height and width as the region below, so only the map's own borders limit
  // which neighbours are compared.
  const auto map = TensorView4d::contiguous(values, {1, 1, height, width});
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (is_local_maximum(map, y, x, height, width)) found.emplace_back(y, x);
    }
  }
  return found;
}

// Fixes the tie rule: of equal neighbours, the one scanned first is the peak. Without such a rule
// a flat pair would give two peaks or none. Neighbours include the diagonals: in the last case the
// 7 at (1, 3) loses to the 8 at (2, 2).
TEST(LocalMaximum, PlateausPeakAtTheirFirstCellInRasterOrder) {
  using Cells = std::vector<std::pair<std::size_t, std::size_t>>;
  // Horizontal pair: the left cell.
  EXPECT_EQ(peaks({0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0}, 3, 4), (Cells{{1, 1}}));
  // Vertical pair: the upper cell.
  EXPECT_EQ(peaks({0, 0, 0, 0, 5, 0, 0, 5, 0}, 3, 3), (Cells{{1, 1}}));
  // Diagonal pair running down to the left: the upper cell comes first.
  EXPECT_EQ(peaks({0, 0, 5, 0, 5, 0, 0, 0, 0}, 3, 3), (Cells{{0, 2}}));
  // A flat map peaks once, at its first cell.
  EXPECT_EQ(peaks({1, 1, 1, 1, 1, 1}, 2, 3), (Cells{{0, 0}}));
  // Separate maxima each peak; a greater neighbour rules a cell out.
  EXPECT_EQ(peaks({9, 0, 0, 0, 0, 0, 0, 7, 0, 3, 8, 0}, 3, 4), (Cells{{0, 0}, {2, 2}}));
}

TEST(LocalMaximum, LimitsTheComparisonToTheRegion) {
  const std::vector<float> values = {1, 2, 9, 3, 4, 9, 9, 9, 9};
  const auto map = TensorView4d::contiguous(values, {1, 1, 3, 3});
  // Within the top-left 2 × 2 region the 4 has no greater neighbour.
  EXPECT_TRUE(is_local_maximum(map, 1, 1, 2, 2));
  // The whole map brings the 9s in the last row and column into the comparison, and they outrank
  // the 4.
  EXPECT_FALSE(is_local_maximum(map, 1, 1, 3, 3));
  // A single-cell region is always a peak.
  EXPECT_TRUE(is_local_maximum(map, 0, 0, 1, 1));
  // Cells outside the region, and regions beyond the map, never are.
  EXPECT_FALSE(is_local_maximum(map, 1, 0, 1, 1));
  // Column 2 is outside a region two cells wide, even though the map itself has that column.
  EXPECT_FALSE(is_local_maximum(map, 0, 2, 2, 2));
  // The map is 3 × 3, so a region four high or four wide reaches past its data and must be refused
  // before reading.
  EXPECT_FALSE(is_local_maximum(map, 0, 0, 4, 3));
  EXPECT_FALSE(is_local_maximum(map, 0, 0, 3, 4));
  const std::vector<float> none;
  // With zero channels there is no plane to read, whatever the region.
  EXPECT_FALSE(is_local_maximum(TensorView4d::contiguous(none, {1, 0, 3, 3}), 0, 0, 1, 1));
}

TEST(HeatmapPeaks, ScoresPeaksByTheirClassCellAndDropsThoseBelowTheThreshold) {
  // Peaks at (0, 1) = 0.9 and (1, 3) = 0.5.
  const std::vector<float> location = {0.1f, 0.9f, 0.2f, 0.1f,  //
                                       0.0f, 0.3f, 0.1f, 0.5f};
  // Two class cells, each two location cells wide (class 0's plane, then
  // class 1's): the first peak's cell prefers class 1, the second's ties.
  const std::vector<float> classes = {0.2f, 0.5f,  //
                                      0.8f, 0.5f};
  const auto location_map = TensorView4d::contiguous(location, {1, 1, 2, 4});
  const auto class_map = TensorView4d::contiguous(classes, {1, 2, 1, 2});

  // Without a class map the class is 0 and the score is the location value itself.
  EXPECT_EQ(heatmap_peaks(location_map, nullptr, 0.4f, 0.3f),
            (std::vector<HeatmapPeak>{{0, 1, 0, 0.9f}, {1, 3, 0, 0.5f}}));
  // Location columns 0 and 1 fall in class cell 0, columns 2 and 3 in cell 1. The first peak takes
  // class 1 for 0.9 × 0.8 = 0.72; the second scores 0.5 × 0.5 = 0.25 and falls below 0.3.
  EXPECT_EQ(heatmap_peaks(location_map, &class_map, 0.4f, 0.3f), (std::vector<HeatmapPeak>{{0, 1, 1, 0.9f * 0.8f}}));
  // Lowering the score limit to 0.2 brings the second peak back, with the tie between classes
  // going to class 0.
  EXPECT_EQ(heatmap_peaks(location_map, &class_map, 0.4f, 0.2f),
            (std::vector<HeatmapPeak>{{0, 1, 1, 0.9f * 0.8f}, {1, 3, 0, 0.5f * 0.5f}}));
  // The third argument limits the raw location value and the fourth the final score: 0.5 fails the
  // 0.6 limit here although a score limit of 0 would admit it.
  EXPECT_EQ(heatmap_peaks(location_map, nullptr, 0.6f, 0.0f), (std::vector<HeatmapPeak>{{0, 1, 0, 0.9f}}));
}

}  // namespace
}  // namespace quorvel::postprocess
