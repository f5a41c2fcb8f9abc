// A request's optional overrides of sound-class detection; the audio runners
// check and apply them.
#pragma once

#include <optional>

namespace quorvel {

struct AudioDetectOverrides {
  std::optional<float> threshold;
  std::optional<float> segment_duration_s;
  std::optional<float> stride_s;

  friend bool operator==(const AudioDetectOverrides&, const AudioDetectOverrides&) = default;
};

}  // namespace quorvel
