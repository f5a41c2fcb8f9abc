// Max-pooling peak suppression over a row-major map.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quorvel::audio {

// For every cell of the rows × columns map: its value when it equals the
// maximum over the window of ±row_radius rows and ±column_radius columns
// (cut at the map's edges), else +0.0. Precondition: no value is NaN.
std::vector<float> suppress_non_peaks(std::span<const float> map, std::size_t rows, std::size_t columns,
                                      std::size_t row_radius, std::size_t column_radius);

}  // namespace quorvel::audio
