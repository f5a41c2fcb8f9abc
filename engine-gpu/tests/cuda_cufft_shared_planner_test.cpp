// The engine's FFT resampler and cuFFT planning, running and destroying
// transforms on two threads at once. Where cuFFT is the stand-in on FFTW, both
// plan on FFTW's one process-wide planner: each must keep the other out, or
// the planner's tables are corrupted (crashes, failed plans, wrong spectra).
// Both make FFTW lock its planner, whoever calls it, before their first plan.
//
// FFTW takes that lock in its planner hooks. Before either library plans, the
// test puts hooks of its own there, which hold the first planning of each of
// the two threads until both are inside and then let them plan in turn. A library that installs FFTW's lock
// before planning replaces them, so they never run; libraries that kept the
// planner to locks of their own would leave them in place, and both threads
// would be inside the planner at once, every time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel/audio/fft_resampler.h"
#include "quorvel/gpu/cuda/cufft.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "stream_fixture.h"

// Exported by FFTW 3.3.9 and later, not declared in its header: the calls made
// around every planning and destruction (where fftwf_make_planner_thread_safe
// puts its lock).
extern "C" void fftwf_set_planner_hooks(void (*before)(), void (*after)());

namespace quorvel::cuda {
namespace {

constexpr int kRounds = 4000;

// The test's planner hooks: a lock around every planning, as FFTW's, except
// that the first planning of each of the two planning threads waits inside
// until both are there; every planning counts how many are inside at once.
std::latch both_planning(2);
std::mutex planner_in_turn;
std::atomic<int> planning_now{0};
std::atomic<int> most_planning_at_once{0};
thread_local bool joins_the_first_planning = false;

void before_planning() {
  const int now = ++planning_now;
  int most = most_planning_at_once.load();
  while (most < now && !most_planning_at_once.compare_exchange_weak(most, now)) {
  }
  if (std::exchange(joins_the_first_planning, false)) both_planning.arrive_and_wait();
  planner_in_turn.lock();
}

void after_planning() {
  --planning_now;
  planner_in_turn.unlock();
}

std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (float& value : values) value = sample(generator);
  return values;
}

// One resampling of a short recording: every call plans and destroys its
// forward and inverse transforms.
struct ResampleCase {
  std::uint32_t from, to;
  std::vector<float> samples;
};

// One batch of transforms: planned, run and destroyed on every call.
struct TransformCase {
  int size, batch;
  std::vector<float> frames;
};

class SharedPlannerDeathTest : public CufftFixture {
 protected:
  // The spectra of the case's batch, or its failure.
  Result<std::vector<float>> spectra(const TransformCase& test) const {
    const std::size_t bins = static_cast<std::size_t>(test.size / 2 + 1);
    QUORVEL_TRY(const DeviceBuffer input, clone_htod<float>(*stream_, test.frames, "upload"));
    QUORVEL_TRY(const DeviceBuffer output,
                DeviceBuffer::alloc_zeros(*stream_, test.batch * bins * 2 * sizeof(float), "spectrum"));
    QUORVEL_TRY(const CufftPlan plan, CufftPlan::create_r2c(cufft_, stream_, test.size, test.batch, "cuFFT plan"));
    if (auto done = plan.exec_r2c(input.device_pointer(), output.device_pointer(), "cuFFT exec"); !done) {
      return std::move(done).error();
    }
    std::vector<float> values(test.batch * bins * 2);
    if (auto done = copy_to_host<float>(*stream_, output, values, "read back"); !done) return std::move(done).error();
    if (auto done = stream_->synchronize("synchronize"); !done) return std::move(done).error();
    return values;
  }

  // The resampler's outcome for the case.
  static Result<std::vector<float>> resampled(const ResampleCase& test) {
    return audio::resample_fft(test.samples, test.from, test.to);
  }

  // Both threads plan, run and destroy their cases for kRounds rounds with the
  // test's hooks in the planner, then each case once more on this thread;
  // exits with 0 when no two plannings met and every outcome matched.
  [[noreturn]] void plan_on_two_threads_and_exit(const std::vector<ResampleCase>& resamplings,
                                                 const std::vector<TransformCase>& transforms) const;
};

// What one thread's rounds over its cases gave: each case's first outcome, and
// how many later rounds differed from their case's first (failures included).
struct Rounds {
  std::vector<Result<std::vector<float>>> first;
  int differing = 0;
};

template <class Case, class Run>
Rounds run_rounds(const std::vector<Case>& cases, const Run& run) {
  joins_the_first_planning = true;  // where the test's hooks are in place
  Rounds rounds;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t index = static_cast<std::size_t>(round) % cases.size();
    Result<std::vector<float>> outcome = run(cases[index]);
    if (rounds.first.size() == index) {
      rounds.first.push_back(std::move(outcome));
    } else if (!outcome || !rounds.first[index] || *outcome != *rounds.first[index]) {
      ++rounds.differing;
    }
  }
  return rounds;
}

// The rounds whose outcome differs from their case's on one thread alone.
template <class Case, class Run>
int differences(const Rounds& rounds, const std::vector<Case>& cases, const Run& run) {
  int differing = rounds.differing;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Result<std::vector<float>> alone = run(cases[index]);
    if (!alone || !rounds.first[index] || *alone != *rounds.first[index]) ++differing;
  }
  return differing;
}

// Runs in a freshly started process, where neither library has planned yet.
TEST_F(SharedPlannerDeathTest, ResamplerAndCufftPlanOnTwoThreadsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Rate pairs and sizes that differ from round to round, so that the planner
  // keeps meeting new problems as well as known ones.
  const std::vector<ResampleCase> resamplings = {
      {44100, 16000, noise(2205, 1)}, {22050, 16000, noise(1800, 2)}, {32000, 22050, noise(1500, 3)},
      {48000, 44100, noise(2400, 4)}, {16000, 44100, noise(900, 5)},
  };
  const std::vector<TransformCase> transforms = {
      {512, 9, noise(512 * 9, 6)},   {400, 3, noise(400 * 3, 7)}, {1764, 2, noise(1764 * 2, 8)},
      {256, 17, noise(256 * 17, 9)}, {1000, 1, noise(1000, 10)},
  };
  EXPECT_EXIT(plan_on_two_threads_and_exit(resamplings, transforms), ::testing::ExitedWithCode(0), "");
}

void SharedPlannerDeathTest::plan_on_two_threads_and_exit(const std::vector<ResampleCase>& resamplings,
                                                          const std::vector<TransformCase>& transforms) const {
  const auto transformed = [this](const TransformCase& test) { return spectra(test); };
  fftwf_set_planner_hooks(before_planning, after_planning);
  Rounds resampler_rounds;
  Rounds transformer_rounds;
  {
    const std::jthread resampler([&] { resampler_rounds = run_rounds(resamplings, resampled); });
    const std::jthread transformer([&] { transformer_rounds = run_rounds(transforms, transformed); });
  }
  const int resampler_differences = differences(resampler_rounds, resamplings, resampled);
  const int cufft_differences = differences(transformer_rounds, transforms, transformed);
  std::fprintf(stderr, "at most %d planning at once; rounds that differ: resampler %d, cuFFT %d\n",
               most_planning_at_once.load(), resampler_differences, cufft_differences);
  std::exit(most_planning_at_once.load() <= 1 && resampler_differences == 0 && cufft_differences == 0 ? 0 : 1);
}

}  // namespace
}  // namespace quorvel::cuda
