// Batched real-to-complex FFT plans through the engine's cuFFT loader, on the
// stand-in, against a direct evaluation of the DFT sum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>
#include <vector>

#include "quorvel/gpu/cuda/cufft.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "scoped_environment.h"
#include "stream_fixture.h"

namespace quorvel::cuda {
namespace {

// Float rows are uploaded, transformed on the device and read back, and the resulting bins are
// compared with values obtained another way. A run uploads the samples, allocates a zeroed output,
// creates a plan for one row length and batch count, executes it on raw device pointers, copies
// the result back and synchronizes the stream before the host looks at it. The fixture's stream
// and cuFFT handle are shared by all these steps. One test checks the numbers, one checks that
// rows do not influence each other, and the last checks the error text of a failed plan and a
// failed execution.
class CufftTest : public CufftFixture {};

// Sums row[n] * exp(-2 pi i * bin * n / size) in double precision, with no scaling, which matches
// cuFFT's unnormalized forward transform. The product starts from a double, so bin * index is
// never formed as an int. For bin 0 every factor is 1 and the result is the plain sum of the row.
std::complex<double> direct_dft_bin(const float* row, int size, int bin) {
  std::complex<double> sum;
  for (int index = 0; index < size; ++index) {
    const double angle = -2.0 * std::numbers::pi * bin * index / size;
    sum += static_cast<double>(row[index]) * std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return sum;
}

TEST_F(CufftTest, EveryRowMatchesTheDirectTransform) {
  for (const int size : {16, 15}) {
    SCOPED_TRACE(size);
    constexpr int kBatch = 3;
    // A real input has a conjugate-symmetric spectrum, so only size / 2 + 1 bins are stored: 9 for
    // size 16 and 8 for size 15. The odd size covers the case without a Nyquist bin.
    const int bins = size / 2 + 1;
    std::vector<float> frames(kBatch * size);
    for (std::size_t index = 0; index < frames.size(); ++index) {
      frames[index] = static_cast<float>(std::sin(0.37 * index) + 0.25 * (index % 5));
    }
    auto input = clone_htod<float>(*stream_, frames, "upload");
    ASSERT_TRUE(input) << input.error().display();
    auto output = DeviceBuffer::alloc_zeros(*stream_, kBatch * bins * 2 * sizeof(float), "spectrum");
    ASSERT_TRUE(output) << output.error().display();
    auto plan = CufftPlan::create_r2c(cufft_, stream_, size, kBatch, "cuFFT plan");
    ASSERT_TRUE(plan) << plan.error().display();
    auto executed = plan->exec_r2c(input->device_pointer(), output->device_pointer(), "cuFFT exec");
    ASSERT_TRUE(executed) << executed.error().display();
    std::vector<float> spectrum(kBatch * bins * 2);
    ASSERT_TRUE(copy_to_host<float>(*stream_, *output, spectrum, "read back"));
    ASSERT_TRUE(stream_->synchronize("synchronize"));

    for (int row = 0; row < kBatch; ++row) {
      for (int bin = 0; bin < bins; ++bin) {
        const std::complex<double> expected = direct_dft_bin(&frames[row * size], size, bin);
        // Rows are packed without padding and each bin is a real and imaginary pair. For size 16,
        // row 2 and bin 3 start at float (2 * 9 + 3) * 2 = 42.
        const std::size_t at = (static_cast<std::size_t>(row) * bins + bin) * 2;
        EXPECT_NEAR(spectrum[at], expected.real(), 1e-4) << "row " << row << " bin " << bin;
        EXPECT_NEAR(spectrum[at + 1], expected.imag(), 1e-4) << "row " << row << " bin " << bin;
      }
    }
  }
}

TEST_F(CufftTest, ARowsSpectrumDependsOnItsOwnSamplesOnly) {
  // Whatever the batch around a row and its place there, aligned or not, the
  // row's bins come out the same to the last bit.
  constexpr int kSize = 512, kBatch = 21, kBins = kSize / 2 + 1;
  std::vector<float> frames(kBatch * kSize);
  for (std::size_t index = 0; index < frames.size(); ++index) {
    frames[index] = static_cast<float>(std::sin(0.001 * index * index) + 0.1 * (index % 7));
  }
  // The leading zero moves every sample up by one float. The shifted runs skip it through their
  // start address, so they transform the same samples as the aligned ones.
  std::vector<float> one_float_later{0.0f};
  one_float_later.insert(one_float_later.end(), frames.begin(), frames.end());
  const auto aligned = clone_htod<float>(*stream_, frames, "upload").value();
  const auto misaligned = clone_htod<float>(*stream_, one_float_later, "upload").value();
  // Rows [first, first + count) of the batch; misaligned, they are read one
  // float and written one bin past an aligned address.
  const auto spectra = [&](int first, int count, bool shifted) {
    const int shift = shifted ? 1 : 0;
    auto output = DeviceBuffer::alloc_zeros(*stream_, (shift + count * kBins) * 2 * sizeof(float), "spectrum").value();
    auto plan = CufftPlan::create_r2c(cufft_, stream_, kSize, count, "cuFFT plan");
    EXPECT_TRUE(plan) << plan.error().display();
    // For first = 5 and shifted, the rows start (1 + 5 * 512) * 4 = 10244 bytes into the
    // misaligned buffer.
    const CUdeviceptr rows =
        (shifted ? misaligned : aligned).device_pointer() + (shift + first * kSize) * sizeof(float);
    auto executed = plan->exec_r2c(rows, output.device_pointer() + shift * 2 * sizeof(float), "cuFFT exec");
    EXPECT_TRUE(executed) << executed.error().display();
    std::vector<float> values((shift + count * kBins) * 2);
    EXPECT_TRUE(copy_to_host<float>(*stream_, output, values, "read back"));
    EXPECT_TRUE(stream_->synchronize("synchronize"));
    // Drops the unused bin in front of a shifted output, two floats, so shifted and unshifted
    // results line up from index 0.
    values.erase(values.begin(), values.begin() + shift * 2);
    return values;
  };
  const std::vector<float> whole = spectra(0, kBatch, false);
  for (const auto& [first, count, shifted] :
       std::vector<std::tuple<int, int, bool>>{{0, 1, false}, {5, 3, true}, {3, 17, false}, {0, kBatch, true}}) {
    SCOPED_TRACE(::testing::Message() << "rows " << first << " to " << first + count << (shifted ? " shifted" : ""));
    // The reference rows are cut out of the full run. For first = 5 and count = 3 that is floats
    // 2570 up to 4112, since a row holds 257 * 2 = 514 floats.
    const auto begin = whole.begin() + first * kBins * 2;
    EXPECT_EQ(spectra(first, count, shifted), std::vector<float>(begin, begin + count * kBins * 2));
  }
}

TEST_F(CufftTest, FailuresNameTheStepAndTheStatus) {
  auto empty_batch = CufftPlan::create_r2c(cufft_, stream_, 16, 0, "cuFFT plan1d r2c");
  ASSERT_FALSE(empty_batch);
  EXPECT_EQ(empty_batch.error().display(), "ONNX Runtime error: cuFFT plan1d r2c: CUFFT_INVALID_SIZE");

  auto plan = CufftPlan::create_r2c(cufft_, stream_, 16, 1, "cuFFT plan1d r2c");
  ASSERT_TRUE(plan) << plan.error().display();
  // 18 floats hold the 9 complex bins of one row of 16, so the same buffer is large enough to
  // serve as input and output.
  auto buffer = DeviceBuffer::alloc_zeros(*stream_, 18 * sizeof(float), "buffer");
  ASSERT_TRUE(buffer) << buffer.error().display();
  // Set only after the plan exists, so creation succeeds and the execution is the step that
  // reports the injected status.
  const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUFFT_FAIL", "cufftExecR2C:CUFFT_EXEC_FAILED");
  auto executed = plan->exec_r2c(buffer->device_pointer(), buffer->device_pointer(), "cuFFT exec r2c");
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().display(), "ONNX Runtime error: cuFFT exec r2c: CUFFT_EXEC_FAILED");
}

}  // namespace
}  // namespace quorvel::cuda
