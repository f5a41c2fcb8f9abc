// The symmetric Hann window of the log-mel front-ends, host and GPU alike.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::audio {

// (1 − cos(i × 2π / (size − 1))) × 0.5 in single precision, i × 2π first,
// with 2π = 6.2831855. Precondition: size >= 2.
std::vector<float> symmetric_hann(std::size_t size);

}  // namespace quorvel::audio
