#include "audio/events/peak_suppression.h"

#include <algorithm>

namespace quorvel::audio {
namespace {

// The maximum of each run of `count` values `stride` apart, over the window of
// ±radius positions around it, cut at the run's ends.
void window_max_along(std::span<const float> source, std::span<float> target, std::size_t first, std::size_t count,
                      std::size_t stride, std::size_t radius) {
  for (std::size_t position = 0; position < count; ++position) {
    const std::size_t low = position > radius ? position - radius : 0;
    const std::size_t high = std::min(count - 1, position + std::min(radius, count));
    float maximum = source[first + low * stride];
    for (std::size_t other = low + 1; other <= high; ++other)
      maximum = std::max(maximum, source[first + other * stride]);
    target[first + position * stride] = maximum;
  }
}

}  // namespace

std::vector<float> suppress_non_peaks(std::span<const float> map, std::size_t rows, std::size_t columns,
                                      std::size_t row_radius, std::size_t column_radius) {
  // The window maximum is separable: along the columns first, then along the rows.
  std::vector<float> along_columns(map.size());
  for (std::size_t row = 0; row < rows; ++row)
    window_max_along(map, along_columns, row * columns, columns, 1, column_radius);
  std::vector<float> window_max(map.size());
  for (std::size_t column = 0; column < columns; ++column) {
    window_max_along(along_columns, window_max, column, rows, columns, row_radius);
  }

  std::vector<float> scores(map.size(), 0.0f);
  for (std::size_t cell = 0; cell < map.size(); ++cell) {
    if (map[cell] == window_max[cell]) scores[cell] = map[cell];
  }
  return scores;
}

}  // namespace quorvel::audio
