// A request's optional overrides of sound-class detection; the audio runners
// check and apply them.
#pragma once

#include <optional>

namespace quorvel {

struct AudioDetectOverrides {
  std::optional<float> threshold = std::nullopt;
  std::optional<float> segment_duration_s = std::nullopt;
  std::optional<float> stride_s = std::nullopt;

  friend bool operator==(const AudioDetectOverrides&, const AudioDetectOverrides&) = default;
};

}  // namespace quorvel
