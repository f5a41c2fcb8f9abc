// A request's optional overrides of time-frequency event detection.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

struct AudioEventOverrides {
  std::optional<float> detection_threshold;
  std::optional<float> classification_threshold;
  std::optional<std::uint32_t> max_events;

  friend bool operator==(const AudioEventOverrides&, const AudioEventOverrides&) = default;
};

}  // namespace quorvel
