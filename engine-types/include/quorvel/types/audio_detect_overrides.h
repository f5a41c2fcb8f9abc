// A request's optional overrides of sound-class detection; the audio runners
// check and apply them.
#pragma once

#include <optional>

namespace quorvel {

struct AudioDetectOverrides {
  // As the caller gave it: each runner judges it before narrowing it to the
  // single precision it scores in, so 1 + 2^-52 is above 1.
  std::optional<double> threshold = std::nullopt;
  std::optional<float> segment_duration_s = std::nullopt;
  std::optional<float> stride_s = std::nullopt;

  friend bool operator==(const AudioDetectOverrides&, const AudioDetectOverrides&) = default;
};

}  // namespace quorvel
