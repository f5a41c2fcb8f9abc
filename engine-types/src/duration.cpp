/*
 * Converts nanosecond durations to fractional milliseconds or whole microseconds, splitting off
 * the full seconds first.
 */
#include "quorvel/types/duration.h"

namespace quorvel {
namespace {

struct SplitDuration {
  std::chrono::seconds seconds;
  std::chrono::nanoseconds nanoseconds;  // below one second
};

SplitDuration split(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {seconds, duration - seconds};
}

}  // namespace

double duration_ms(std::chrono::nanoseconds duration) {
  const SplitDuration parts = split(duration);
  // For 1,500,000 ns the parts are 0 s and 1,500,000 ns, giving 0.0015 × 1000 = 1.5.
  return (static_cast<double>(parts.seconds.count()) + static_cast<double>(parts.nanoseconds.count()) / 1e9) * 1000.0;
}

std::uint64_t duration_us(std::chrono::nanoseconds duration) {
  const SplitDuration parts = split(duration);
  // Leftover nanoseconds are dropped: 2,000,001,999 ns gives 2,000,000 + 1 = 2,000,001.
  return static_cast<std::uint64_t>(parts.seconds.count()) * 1'000'000 +
         static_cast<std::uint64_t>(parts.nanoseconds.count()) / 1000;
}

}  // namespace quorvel
