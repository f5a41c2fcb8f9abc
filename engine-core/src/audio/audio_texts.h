// Message texts that several audio checks share, each written once.
#pragma once

#include <string_view>

namespace quorvel::audio::texts {

inline constexpr std::string_view kZeroSampleRate = "audio sample_rate must be greater than 0";
inline constexpr std::string_view kZeroTargetRate = "target_sample_rate must be greater than 0";

}  // namespace quorvel::audio::texts
