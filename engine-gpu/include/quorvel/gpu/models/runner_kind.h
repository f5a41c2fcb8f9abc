// The kinds of runner a loaded model can hold. Each runner class names its
// own kind (`static constexpr RunnerKind kind`), which is how the load finds
// the class to build for a manifest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// In the order of LoadedModelInner's alternatives.
enum class RunnerKind : std::uint8_t { Yolo, Classifier, Encoder, Tiled, Audio, AudioEvent, RawAudio };
inline constexpr std::size_t kRunnerKindCount = static_cast<std::size_t>(RunnerKind::RawAudio) + 1;

}  // namespace quorvel
