// Floats as the engine's texts write them: the message form, the debug form
// and fixed decimals.
#pragma once

#include <string>

namespace quorvel {

// The message form of a float: the fewest digits that read back to the same
// value, plain decimal without exponent, no fractional part when integral;
// "NaN", "inf", "-inf". The float overload reads back as a float.
std::string display_float(float value);
std::string display_float(double value);

// The debug form of a float: like the message form but integral values keep
// ".0" ("3.0", "-0.0"), and magnitudes below 1e-4 (non-zero) or from 1e16 up
// use an exponent ("1e-6", "1.5e16").
std::string debug_float(float value);
std::string debug_float(double value);

// The shortest digits that read back to the same double, whole values keeping
// ".0"; zero and magnitudes in [lowest_positional, 1e16) positional, others
// with an exponent ("1e-7", "2.5e16"); "NaN", "inf", "-inf".
std::string shortest_with_fraction(double value, double lowest_positional);

// Exactly `digits` digits after the decimal point, rounded from the exact value.
std::string fixed_decimal(double value, int digits);

}  // namespace quorvel
