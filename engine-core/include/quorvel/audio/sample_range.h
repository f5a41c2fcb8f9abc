// A stretch of one channel, counted in its samples (for a file: its frames).
#pragma once

#include <cstdint>

namespace quorvel::audio {

// Samples [begin, end) of one channel.
struct SampleRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - begin; }
};

}  // namespace quorvel::audio
