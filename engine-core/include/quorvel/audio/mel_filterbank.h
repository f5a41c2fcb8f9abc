// The Slaney mel filter matrix: triangles over the FFT bins, area-normalised
// in Hz, with each band's span of non-zero weights for the host product.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// The weights of one band from its first non-zero bin to its last; a band
// without non-zero weights is empty and starts at bin 0.
struct MelBandSpan {
  std::size_t first_bin = 0;
  std::vector<float> weights;

  friend bool operator==(const MelBandSpan&, const MelBandSpan&) = default;
};

class MelFilterbank {
 public:
  // Validates `config` (its "Audio preprocessing error: {}" unchanged), then
  // builds n_mels x (n_fft / 2 + 1) weights in single precision.
  static Result<MelFilterbank> create(const AudioPreprocessConfig& config);

  // A filterbank from given weights, row-major by band; without spans the
  // host product reads whole rows. The sizes are checked where it is used.
  MelFilterbank(std::size_t n_mels, std::size_t n_freqs, std::vector<float> dense,
                std::optional<std::vector<MelBandSpan>> spans = std::nullopt)
      : n_mels_(n_mels), n_freqs_(n_freqs), dense_(std::move(dense)), spans_(std::move(spans)) {}

  std::size_t n_mels() const { return n_mels_; }
  std::size_t n_freqs() const { return n_freqs_; }
  // Row m, column k: the weight of FFT bin k in band m.
  std::span<const float> dense() const { return dense_; }
  const std::optional<std::vector<MelBandSpan>>& spans() const { return spans_; }

 private:
  std::size_t n_mels_;
  std::size_t n_freqs_;
  std::vector<float> dense_;
  std::optional<std::vector<MelBandSpan>> spans_;
};

}  // namespace quorvel::audio
