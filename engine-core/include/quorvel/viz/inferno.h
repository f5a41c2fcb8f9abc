// The five-stop "inferno" colour map of audio heat layers.
#pragma once

#include "quorvel/viz/render.h"

namespace quorvel::viz {

// The colour of `value` clamped to [0, 1], interpolated linearly between the
// stops at 0, 0.25, 0.5, 0.75 and 1 (a boundary belongs to the lower
// interval) and rounded half away from zero. NaN gives the last stop.
Rgb inferno(float value);

}  // namespace quorvel::viz
