/*
 * Turns numbers, flags, sizes and boxes into text, with each float passing through fixed so that
 * its number of decimals is set explicitly.
 */
#include "results/text_forms.h"

#include "quorvel/types/float_text.h"

namespace quorvel::python {

// Widening to double is exact, so fixed_decimal does the only rounding.
std::string fixed(float value, int digits) { return fixed_decimal(static_cast<double>(value), digits); }

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string image_size_text(const ImageSize& size) {
  return "(" + std::to_string(size.first) + ", " + std::to_string(size.second) + ")";
}

std::string bbox_text(const BBox& bbox) {
  return "BBox(x_min=" + fixed(bbox.x_min, 4) + ", y_min=" + fixed(bbox.y_min, 4) + ", x_max=" + fixed(bbox.x_max, 4) +
         ", y_max=" + fixed(bbox.y_max, 4) + ")";
}

}  // namespace quorvel::python
