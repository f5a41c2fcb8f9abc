// Magnitudes of FFT bins, as the system's hypotenuse function gives them.
#pragma once

#include <complex>
#include <span>

namespace quorvel::audio {

// out[k] = √(re² + im²) of bins[k] in single precision, without intermediate
// overflow or underflow: the squares of two floats are exact in double
// precision and far inside its range, so only their sum, its square root and
// the conversion to single precision round. The sum may lose bits (1 + 2^-60
// is 1), so the result is always one of the two floats around the exact
// hypotenuse, and the correctly rounded one except when the exact value lies
// within about 2^-52 (relative) of a point halfway between two floats: there
// the double result may round onto that point or past it, and the conversion
// land on the other side. glibc's hypotf (2.35 and later) evaluates this same
// expression, so with it the results are std::hypot's; another library may
// round those halfway cases otherwise. Bins with a part that is not finite
// keep std::hypot's rules (an infinite part wins over a NaN), and a
// hypotenuse beyond the largest float is infinite. Computed without a library
// call per bin, in a loop that vectorises. Precondition:
// out.size() <= bins.size().
void spectral_magnitudes(std::span<const std::complex<float>> bins, std::span<float> out);

}  // namespace quorvel::audio
