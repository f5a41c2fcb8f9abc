// The classes of one audio window scored by softmax, best first, as the
// mel-spectrogram and raw-waveform classifiers report them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "quorvel/types/audio_results.h"

namespace quorvel::audio {

// The top min(C, top_k) of the softmax probabilities of the C `logits`,
// ordered by probability descending, equal probabilities by the smaller class
// index. Each class carries labels[k] when the list has one. Precondition:
// `logits` not empty.
std::vector<AudioClass> softmax_audio_classes(std::span<const float> logits, std::span<const std::string> labels,
                                              std::size_t top_k);

}  // namespace quorvel::audio
