// The output samples of one channel through the tabulated sinc.
#pragma once

#include <cstdint>
#include <span>

#include "audio/resample/sinc_table.h"

namespace quorvel::audio {

// Fills output[j] for every j < output.size() with the input interpolated at
// position j × input_step / output_step − kSincHalfTaps, the input counting
// as 0 outside [0, input.size()): for each of the four table positions around
// the fraction, the products of kSincTaps input samples and that position's
// taps summed in single precision in tap order, then the four sums weighted in
// double precision. Positions the table holds exactly take one sum; zero
// samples outside the input are skipped; neither changes a bit of the result.
// Runs on several threads when the output is long. Leaves the outputs
// unwritten once this thread's stop scope asks to stop. Precondition:
// gcd(input_step, output_step) = 1.
void compute_sinc_outputs(const SincTable& table, std::uint64_t input_step, std::uint64_t output_step,
                          std::span<const float> input, std::span<float> output);

}  // namespace quorvel::audio
