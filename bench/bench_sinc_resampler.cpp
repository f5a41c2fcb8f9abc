// The windowed-sinc resampler alone: nanoseconds per output sample for the
// usual field rates, on one long generated signal per rate. A program, never a
// test. Wall time shows what all the cores this process may use achieve; the
// process's CPU time per output is the cost one core would pay alone. Run it
// under `taskset -c 0` to pin it to a single core.
//
//   bench_sinc_resampler [seconds of audio, default 600] [repeats, default 3] [only these rates, e.g. 44100:16000]
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/cores/usable_cores.h"
#include "whole_channel_sinc.h"

namespace {

struct RatePair {
  std::uint32_t from, to;
};

double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Noise under a slow sine, from a fixed seed: the resampler's cost does not
// depend on the values, only their count.
std::vector<float> field_signal(std::size_t length) {
  std::vector<float> samples(length);
  std::uint32_t state = 12345;
  for (std::size_t index = 0; index < length; ++index) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float noise = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-33f;
    samples[index] = noise + static_cast<float>(index % 977) / 977.0f - 0.5f;
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  std::printf("windowed-sinc resampler, %.0f s of audio, best of %d, %u CPUs available\n", seconds, repeats,
              quorvel::cores::available_parallelism().value_or(0));
  std::printf("%-16s %12s %14s %14s\n", "rates", "outputs", "wall ns/out", "CPU ns/out");
  for (const RatePair pair : {RatePair{48000, 16000}, RatePair{44100, 16000}, RatePair{8000, 16000}}) {
    if (!only.empty() && only != std::to_string(pair.from) + ":" + std::to_string(pair.to)) continue;
    const std::vector<float> input = field_signal(static_cast<std::size_t>(seconds * pair.from));
    double best_wall = 1e300;
    double best_cpu = 1e300;
    std::size_t outputs = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
      const double wall_start = seconds_of(CLOCK_MONOTONIC);
      const double cpu_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
      const auto output = quorvel::testing::resample_sinc(input, pair.from, pair.to);
      const double cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
      const double wall = seconds_of(CLOCK_MONOTONIC) - wall_start;
      if (!output) {
        std::fprintf(stderr, "%s\n", output.error().display().c_str());
        return 1;
      }
      outputs = output->size();
      best_wall = std::min(best_wall, wall);
      best_cpu = std::min(best_cpu, cpu);
    }
    char rates[32];
    std::snprintf(rates, sizeof rates, "%u->%u", pair.from, pair.to);
    std::printf("%-16s %12zu %14.1f %14.1f\n", rates, outputs, best_wall * 1e9 / static_cast<double>(outputs),
                best_cpu * 1e9 / static_cast<double>(outputs));
  }
  return 0;
}
