#include "quorvel/core/postprocess/heatmap.h"

#include <cmath>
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
  if (region_height > shape[2] || region_width > shape[3] || shape[0] == 0 || shape[1] == 0) return false;
  if (y >= region_height || x >= region_width) return false;

  const float value = location_at(location_map, y, x);
  // Neighbours before the cell in raster order must be strictly smaller and
  // those after it no greater, so a plateau peaks only at its first cell.
  const std::size_t first_row = y == 0 ? 0 : y - 1;
  const std::size_t last_row = std::min(y + 1, region_height - 1);
  const std::size_t first_column = x == 0 ? 0 : x - 1;
  const std::size_t last_column = std::min(x + 1, region_width - 1);
  for (std::size_t row = first_row; row <= last_row; ++row) {
    for (std::size_t column = first_column; column <= last_column; ++column) {
      if (row == y && column == x) continue;
      const bool before = row < y || (row == y && column < x);
      const float neighbour = location_at(location_map, row, column);
      if (before ? !(neighbour < value) : !(neighbour <= value)) return false;
    }
  }
  return true;
}

}  // namespace quorvel::postprocess
