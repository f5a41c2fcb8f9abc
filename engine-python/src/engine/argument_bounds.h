// The checks of a call's own values that replace a model's settings, made
// before any file is read: a value out of its range raises ValueError naming
// the argument, its value and the range.
#pragma once

#include <optional>
#include <string_view>

#include "errors/error_mapping.h"

namespace quorvel::python {

// "<parameter> must be a finite positive number, got <value>" unless absent or
// finite and above 0.
std::optional<LazyPyErr> refuse_unless_positive(std::optional<float> value, std::string_view parameter);

// "<parameter> must be finite and in [0,1], got <value>" unless absent or
// within [0, 1]; -0.0 passes.
std::optional<LazyPyErr> refuse_unless_unit(std::optional<float> value, std::string_view parameter);

}  // namespace quorvel::python
