// The per-clip arithmetic of the PCEN front-end after the STFT, on a
// rows × frames spectrogram (row-major, a row per frequency bin). Each step
// first checks that it got rows × frames finite values (both positive) and
// fails with "Audio preprocessing error: {}" otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// Per-channel energy normalisation of each row over its frames, in double
// precision: (E / (eps + M)^gain + bias)^power − bias^power with E the value
// times pcen_input_scale and M its first-order smoother.
Result<std::vector<float>> apply_pcen(std::span<const float> values, std::uint64_t rows, std::uint64_t frames,
                                      const PcenSpectrogramConfig& config);

// Each value minus its row's mean, floored at zero.
Result<std::vector<float>> spectral_mean_subtraction(std::span<const float> values, std::uint64_t rows,
                                                     std::uint64_t frames);

// A half-pixel bilinear resize (no corner alignment) to
// output_rows × output_columns, in single precision.
Result<std::vector<float>> resize_bilinear_half_pixel(std::span<const float> values, std::uint64_t rows,
                                                      std::uint64_t frames, std::uint64_t output_rows,
                                                      std::uint64_t output_columns);

}  // namespace quorvel::audio
