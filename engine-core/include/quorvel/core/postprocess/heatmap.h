// Checks of heatmap-peak detector maps and the peak test on the location map.
#pragma once

#include <cstddef>
#include <string_view>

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

}  // namespace quorvel::postprocess
