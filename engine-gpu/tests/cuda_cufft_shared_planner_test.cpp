// The engine's FFT resampler and cuFFT planning, running and destroying
// transforms on two threads at once, thousands of times. Where cuFFT is the
// stand-in on FFTW, both plan on FFTW's one process-wide planner: each must
// keep the other out, or the planner's tables are corrupted (crashes, failed
// plans, wrong spectra).
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "quorvel/audio/fft_resampler.h"
#include "quorvel/gpu/cuda/cufft.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "stream_fixture.h"

namespace quorvel::cuda {
namespace {

constexpr int kRounds = 4000;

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

class SharedPlannerTest : public CufftFixture {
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

};

TEST_F(SharedPlannerTest, ResamplerAndCufftPlanOnTwoThreadsAtOnce) {
  // Rate pairs and sizes that differ from round to round, so that the planner
  // keeps meeting new problems as well as known ones.
  const std::vector<ResampleCase> resamplings = {
      {44100, 16000, noise(2205, 1)}, {22050, 16000, noise(1800, 2)}, {32000, 22050, noise(1500, 3)},
      {48000, 44100, noise(2400, 4)}, {16000, 44100, noise(900, 5)},
  };
  const std::vector<TransformCase> transforms = {
      {512, 9, noise(512 * 9, 6)}, {400, 3, noise(400 * 3, 7)}, {1764, 2, noise(1764 * 2, 8)},
      {256, 17, noise(256 * 17, 9)}, {1000, 1, noise(1000, 10)},
  };
  // What each gives on one thread alone.
  std::vector<std::vector<float>> resampled;
  for (const ResampleCase& test : resamplings) {
    auto output = audio::resample_fft(test.samples, test.from, test.to);
    ASSERT_TRUE(output) << output.error().display();
    resampled.push_back(std::move(*output));
  }
  std::vector<std::vector<float>> transformed;
  for (const TransformCase& test : transforms) {
    auto output = spectra(test);
    ASSERT_TRUE(output) << output.error().display();
    transformed.push_back(std::move(*output));
  }

  // Rounds whose outcome differs from the one-thread outcome, failures included.
  int resampler_differences = 0;
  int cufft_differences = 0;
  std::latch start(2);
  {
    const std::jthread resampler([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t index = static_cast<std::size_t>(round) % resamplings.size();
        const ResampleCase& test = resamplings[index];
        const auto output = audio::resample_fft(test.samples, test.from, test.to);
        if (!output || *output != resampled[index]) ++resampler_differences;
      }
    });
    const std::jthread transformer([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t index = static_cast<std::size_t>(round) % transforms.size();
        const auto output = spectra(transforms[index]);
        if (!output || *output != transformed[index]) ++cufft_differences;
      }
    });
  }
  EXPECT_EQ(resampler_differences, 0);
  EXPECT_EQ(cufft_differences, 0);
}

}  // namespace
}  // namespace quorvel::cuda
