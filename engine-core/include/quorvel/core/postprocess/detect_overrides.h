// A detection request's optional overrides, passed unchanged from the detect
// entry point through the runners to the output decoders.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

struct DetectOverrides {
  // Replaces the model's default confidence threshold: the caller's value as
  // given, judged before it is narrowed to the decoders' single precision.
  std::optional<double> threshold = std::nullopt;
  // Caps the number of detections returned.
  std::optional<std::uint32_t> max_detections = std::nullopt;

  friend bool operator==(const DetectOverrides&, const DetectOverrides&) = default;
};

}  // namespace quorvel
