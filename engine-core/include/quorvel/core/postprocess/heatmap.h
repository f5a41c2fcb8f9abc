// Checks of heatmap-peak detector maps, the peak test on the location map and
// the peaks of one map pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/result.h"

namespace quorvel::postprocess {

// Checks that the location map is [1, 1, H, W] with H, W > 0, the class map
// (when given) [1, C, H', W'] with all three > 0, and that every value is
// finite. Failures are the "ONNX Runtime error: {}" kind, the text starting
// with `decoder_name`.
Result<void> validate_heatmap_maps(const TensorView4d& location_map, const TensorView4d* class_map,
                                   std::string_view decoder_name);

// True when cell (y, x) of the location map is a peak within the region of
// its first `region_height` rows and `region_width` columns: no neighbour
// inside the region is greater, and neighbours before it in raster order are
// strictly smaller, so of a plateau only its first cell in raster order is a
// peak. False when the region exceeds the map or the cell lies outside it.
bool is_local_maximum(const TensorView4d& location_map, std::size_t y, std::size_t x, std::size_t region_height,
                      std::size_t region_width);

// The class-map cell of location cell `index` of `extent`, for a class map of
// `class_extent` cells along the same axis.
std::size_t class_map_index(std::size_t index, std::size_t extent, std::size_t class_extent);

// One peak of a location map: its cell, its class (0 without a class map)
// and its score.
struct HeatmapPeak {
  std::size_t y;
  std::size_t x;
  std::uint32_t class_id;
  float score;

  friend bool operator==(const HeatmapPeak&, const HeatmapPeak&) = default;
};

// The peaks of maps that passed validate_heatmap_maps, in raster order: the
// cells whose value reaches `floor` (NaN never does) and that are local maxima
// of the whole map. With a class map, a peak's class is the best one of its
// class-map cell (the first on ties) and its score the location value times
// that class value. Peaks scoring below `threshold` are dropped.
std::vector<HeatmapPeak> heatmap_peaks(const TensorView4d& location_map, const TensorView4d* class_map, float floor,
                                       float threshold);

}  // namespace quorvel::postprocess
