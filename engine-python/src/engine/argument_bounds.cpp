/*
 * Range checks for optional float arguments that return the ValueError for the caller to raise; an
 * absent value passes.
 */
#include "engine/argument_bounds.h"

#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::python {
namespace {

LazyPyErr refuse(std::string_view parameter, std::string_view range, float value) {
  return LazyPyErr(PyErrClass::ValueError,
                   std::string(parameter) + " must be " + std::string(range) + ", got " + display_float(value));
}

}  // namespace

std::optional<LazyPyErr> refuse_unless_positive(std::optional<float> value, std::string_view parameter) {
  // Infinity is above 0, so it needs the isfinite test.
  if (!value || (std::isfinite(*value) && *value > 0.0f)) return std::nullopt;
  return refuse(parameter, "a finite positive number", *value);
}

std::optional<LazyPyErr> refuse_unless_unit(std::optional<float> value, std::string_view parameter) {
  // NaN fails both comparisons and infinity the upper one, so isfinite is not needed.
  if (!value || (*value >= 0.0f && *value <= 1.0f)) return std::nullopt;
  return refuse(parameter, "finite and in [0,1]", *value);
}

}  // namespace quorvel::python
