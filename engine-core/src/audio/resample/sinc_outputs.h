// The output samples of one channel through the tabulated sinc.
#pragma once

#include <cstdint>
#include <span>

#include "audio/resample/sinc_table.h"
#include "quorvel/audio/sinc_resampler.h"

namespace quorvel::audio {

// Fills every stretch's outputs: output j (stretch.output[j - first_output])
// is the channel interpolated at position j × input_step / output_step −
// kSincHalfTaps, the channel counting as 0 outside the stretch's input: for
// each of the four table positions around the fraction, the products of
// kSincTaps input samples and that position's taps summed in single precision
// in tap order, then the four sums weighted in double precision. Positions the
// table holds exactly take one sum; zero samples outside the input are
// skipped; neither changes a bit of the result, so a channel converted in
// stretches is bit for bit the channel converted whole. The stretches' tiles
// run side by side on several threads when the outputs are many. Leaves the
// outputs unwritten once this thread's stop scope asks to stop.
// Precondition: gcd(input_step, output_step) = 1.
void compute_sinc_outputs(const SincTable& table, std::uint64_t input_step, std::uint64_t output_step,
                          std::span<const SincStretch> stretches);

}  // namespace quorvel::audio
