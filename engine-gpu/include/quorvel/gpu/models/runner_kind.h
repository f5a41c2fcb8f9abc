// The kinds of runner a loaded model can hold. Each runner class names its
// own kind (`static constexpr RunnerKind kind`), which is how the load finds
// the class to build for a manifest.
#pragma once

#include <cstdint>

namespace quorvel {

// In the order of LoadedModelInner's alternatives.
enum class RunnerKind : std::uint8_t { Yolo, Classifier, Encoder, Tiled, Audio, AudioEvent, RawAudio };

}  // namespace quorvel
