// Durations as the figures the engine reports: split into whole seconds and
// the nanoseconds beyond them, then scaled, so that long spans keep their
// nanoseconds in double precision.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

// (whole seconds + nanoseconds / 10^9) × 1000.
double duration_ms(std::chrono::nanoseconds duration);

// whole seconds × 10^6 + nanoseconds / 1000, the remainder dropped. The
// duration must not be negative.
std::uint64_t duration_us(std::chrono::nanoseconds duration);

}  // namespace quorvel
