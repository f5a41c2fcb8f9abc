// Row checks and record building shared by the detector decoders.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quorvel/core/postprocess/class_labels.h"
#include "quorvel/core/postprocess/tensor_view.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

inline bool row_is_finite(const TensorView2d& output, std::size_t row) {
  for (std::size_t column = 0; column < output.size(1); ++column) {
    if (!std::isfinite(output.at({row, column}))) return false;
  }
  return true;
}

inline bool in_unit_interval(float value) { return value >= 0.0f && value <= 1.0f; }

inline bool is_whole_number(float value) { return std::trunc(value) == value; }

// The first four columns of a row as (x_min, y_min, x_max, y_max).
inline BBox corner_box(const TensorView2d& output, std::size_t row) {
  return BBox{output.at({row, 0}), output.at({row, 1}), output.at({row, 2}), output.at({row, 3})};
}

// The first four columns of a row as centre and size, turned into corners.
inline BBox box_from_centre(const TensorView2d& output, std::size_t row) {
  const float centre_x = output.at({row, 0});
  const float centre_y = output.at({row, 1});
  const float width = output.at({row, 2});
  const float height = output.at({row, 3});
  return BBox{centre_x - width * 0.5f, centre_y - height * 0.5f, centre_x + width * 0.5f, centre_y + height * 0.5f};
}

inline Detection labelled_detection(std::span<const std::string> labels, std::uint32_t class_id, float confidence,
                                    const BBox& bbox, std::optional<BBox> pixel_bbox) {
  return Detection{.label = label_for_id(labels, class_id),
                   .label_id = class_id,
                   .confidence = confidence,
                   .bbox = bbox,
                   .pixel_bbox = pixel_bbox};
}

}  // namespace quorvel::postprocess
