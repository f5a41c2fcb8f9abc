// Pieces of the result classes' text forms.
#pragma once

#include <string>

#include "quorvel/types/vision_results.h"

namespace quorvel::python {

// Fixed-point with exactly `digits` decimals, rounded from the float's exact
// value ("{:.4}" of 0.9f is "0.9000"); "NaN", "inf", "-inf" for the special values.
std::string fixed(float value, int digits);

// "true" or "false".
std::string bool_text(bool value);

// "(width, height)".
std::string image_size_text(const ImageSize& size);

// The BBox text form, also shown inside Detection's:
// "BBox(x_min=0.2500, y_min=0.5000, x_max=0.7500, y_max=1.0000)".
std::string bbox_text(const BBox& bbox);

}  // namespace quorvel::python
