/*
 * Finds the peaks of a [1, 1, H, W] location map and, when a class map is given, labels each with
 * the best class of the matching cell. heatmap_peaks does not check shapes or finiteness itself,
 * so validate_heatmap_maps has to accept the maps first. The scan then passes each cell through
 * the floor, the local-maximum test and the final score threshold. Peaks come out in raster order,
 * not sorted by score.
 */
#include "quorvel/core/postprocess/heatmap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace quorvel::postprocess {
namespace {

bool all_finite(const TensorView4d& map) {
  const auto& shape = map.shape();
  for (std::size_t n = 0; n < shape[0]; ++n) {
    for (std::size_t channel = 0; channel < shape[1]; ++channel) {
      for (std::size_t y = 0; y < shape[2]; ++y) {
        for (std::size_t x = 0; x < shape[3]; ++x) {
          if (!std::isfinite(map.at({n, channel, y, x}))) return false;
        }
      }
    }
  }
  return true;
}

float location_at(const TensorView4d& location_map, std::size_t y, std::size_t x) {
  return location_map.at({0, 0, y, x});
}

// The best class of the class-map cell matching location cell (y, x), the
// first on ties, with its value.
std::pair<std::uint32_t, float> best_class_at(const TensorView4d& class_map, std::size_t y, std::size_t x,
                                              std::size_t height, std::size_t width) {
  const std::size_t class_y = class_map_index(y, height, class_map.size(2));
  const std::size_t class_x = class_map_index(x, width, class_map.size(3));
  std::uint32_t class_id = 0;
  // Starting at minus infinity lets a negative value win, so a cell whose classes are all below
  // zero still yields its largest one.
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t channel = 0; channel < class_map.size(1); ++channel) {
    const float class_value = class_map.at({0, channel, class_y, class_x});
    if (class_value > best) {
      best = class_value;
      class_id = static_cast<std::uint32_t>(channel);
    }
  }
  return {class_id, best};
}

}  // namespace

Result<void> validate_heatmap_maps(const TensorView4d& location_map, const TensorView4d* class_map,
                                   std::string_view decoder_name) {
  const std::string name(decoder_name);
  const auto& location_shape = location_map.shape();
  if (location_shape[0] != 1 || location_shape[1] != 1 || location_shape[2] == 0 || location_shape[3] == 0) {
    return QuorvelEngineError::ort(name + " expects loc_map shape [1, 1, H, W] with non-empty H/W, got " +
                                   shape_text(location_shape));
  }
  if (!all_finite(location_map)) return QuorvelEngineError::ort(name + " loc_map contains non-finite values");
  if (class_map == nullptr) return ok();

  const auto& class_shape = class_map->shape();
  // The class map's height and width may differ from the location map's, since class_map_index
  // scales between them; only empty extents are refused, as they leave no cell to pick.
  if (class_shape[0] != 1 || class_shape[1] == 0 || class_shape[2] == 0 || class_shape[3] == 0) {
    return QuorvelEngineError::ort(name + " expects cls_map shape [1, C, H, W] with non-empty C/H/W, got " +
                                   shape_text(class_shape));
  }
  if (!all_finite(*class_map)) return QuorvelEngineError::ort(name + " cls_map contains non-finite values");
  return ok();
}

bool is_local_maximum(const TensorView4d& location_map, std::size_t y, std::size_t x, std::size_t region_height,
                      std::size_t region_width) {
  const auto& shape = location_map.shape();
  // The region is the top-left part of the map that counts. One larger than the map is rejected
  // here, which keeps the reads below within bounds.
  if (region_height > shape[2] || region_width > shape[3] || shape[0] == 0 || shape[1] == 0) return false;
  if (y >= region_height || x >= region_width) return false;

  const float value = location_at(location_map, y, x);
  // Neighbours before the cell in raster order must be strictly smaller and
  // those after it no greater, so a plateau peaks only at its first cell.
  const std::size_t first_row = y == 0 ? 0 : y - 1;
  // The subtraction cannot wrap, because y < region_height means the height is at least 1.
  // Clipping the window to the region leaves a corner cell of a 2 by 2 or larger region with three
  // neighbours to beat.
  const std::size_t last_row = std::min(y + 1, region_height - 1);
  const std::size_t first_column = x == 0 ? 0 : x - 1;
  const std::size_t last_column = std::min(x + 1, region_width - 1);
  for (std::size_t row = first_row; row <= last_row; ++row) {
    for (std::size_t column = first_column; column <= last_column; ++column) {
      if (row == y && column == x) continue;
      const bool before = row < y || (row == y && column < x);
      const float neighbour = location_at(location_map, row, column);
      // In a row 5, 5 with nothing higher around, the first cell passes since the later 5 is no
      // greater, and the second fails since the earlier 5 is not smaller. The negated comparisons
      // also make a NaN neighbour reject the cell.
      if (before ? !(neighbour < value) : !(neighbour <= value)) return false;
    }
  }
  return true;
}

std::size_t class_map_index(std::size_t index, std::size_t extent, std::size_t class_extent) {
  if (class_extent == extent) return index;
  // Multiplying before the integer division keeps the fraction until the end: index 5 of 8 maps
  // onto 4 class cells as 5 * 4 / 8 = 2, where 5 / 8 first would give 0. The minimum holds an
  // index at or past the extent to the last class cell.
  return std::min(class_extent - 1, index * class_extent / extent);
}

std::vector<HeatmapPeak> heatmap_peaks(const TensorView4d& location_map, const TensorView4d* class_map, float floor,
                                       float threshold) {
  const std::size_t height = location_map.size(2);
  const std::size_t width = location_map.size(3);
  std::vector<HeatmapPeak> peaks;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const float value = location_at(location_map, y, x);
      // The floor applies to the location value alone and goes first, which spares weak cells the
      // neighbour scan.
      if (!(value >= floor) || !is_local_maximum(location_map, y, x, height, width)) continue;
      // Without a class map the peak keeps class 0 and its location value as the score.
      HeatmapPeak peak{y, x, 0, value};
      if (class_map != nullptr) {
        const auto [class_id, class_value] = best_class_at(*class_map, y, x, height, width);
        peak.class_id = class_id;
        peak.score = value * class_value;
      }
      // The threshold applies to the combined score: a location value of 0.8 with a class value of
      // 0.5 scores 0.4, so a threshold of 0.5 drops it even if 0.8 cleared the floor.
      if (!(peak.score >= threshold)) continue;
      peaks.push_back(peak);
    }
  }
  return peaks;
}

}  // namespace quorvel::postprocess
