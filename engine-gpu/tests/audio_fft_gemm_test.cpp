// The batched FFT plan and the mel matrix product of the GPU log-mel
// front-end, on the stand-in cuFFT and cuBLAS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "quorvel/gpu/audio/batched_r2c_plan.h"
#include "quorvel/gpu/audio/mel_gemm.h"
#include "scoped_environment.h"

namespace quorvel::audio {
namespace {

// Exercises BatchedR2cPlan and MelGemm by uploading small inputs, running them on the fixture's
// stream and comparing the downloaded floats exactly. Error paths are driven through environment
// variables that make a named library call fail, or through sizes just past the signed 32-bit
// range, and are checked by their full message. SetUp must run the base fixture first and then
// load cuFFT, because each plan is created from both the loaded library and the stream. Output
// buffers start with values the result cannot contain, so an element that was not written shows
// up.
class AudioFftGemmTest : public testing::AudioGpuTest {
 protected:
  void SetUp() override {
    AudioGpuTest::SetUp();
    auto cufft = cuda::Cufft::load();
    ASSERT_TRUE(cufft) << cufft.error().display();
    cufft_ = *cufft;
  }

  // Shared by every plan a test creates; a failed load ends SetUp at its assertion, before this is
  // set.
  std::shared_ptr<const cuda::Cufft> cufft_;
};

TEST_F(AudioFftGemmTest, PlanTransformsEveryFrameUnnormalised) {
  constexpr std::size_t kFft = 2048;
  constexpr std::size_t kBins = kFft / 2 + 1;
  // Two constant frames: bin 0 holds n_fft × c, every other bin 0.
  std::vector<float> frames(2 * kFft, 0.5f);
  std::fill(frames.begin() + kFft, frames.end(), -0.25f);
  const auto windowed = upload(frames);
  // Each frame yields 1025 complex bins stored as real and imaginary floats, so two frames take
  // 4100 floats. The 9.0 fill makes a bin the transform skipped differ from the expected zero.
  const auto spectrum = upload(std::vector<float>(2 * kBins * 2, 9.0f));
  auto plan = BatchedR2cPlan::create(cufft_, stream_, kFft, 2);
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_TRUE(plan->execute(windowed, spectrum));
  std::vector<float> expected(2 * kBins * 2, 0.0f);
  // Frame 0 sums 2048 × 0.5 = 1024 into bin 0. Frame 1 begins at float 2050 (kBins × 2) and sums
  // 2048 × −0.25 = −512. A transform scaled by 1/n_fft would give 0.5 and −0.25 instead.
  expected[0] = 1024.0f;
  expected[kBins * 2] = -512.0f;
  EXPECT_EQ(read_back(spectrum), expected);
}

TEST_F(AudioFftGemmTest, PlanAndProductKeepTheirStreamAlive) {
  std::optional<BatchedR2cPlan> plan(BatchedR2cPlan::create(cufft_, stream_, 8, 1).value());
  std::optional<MelGemm> gemm(MelGemm::create(stream_, 1, 5).value());
  // A weak pointer observes the stream without extending its life, so after the fixture's
  // reference is dropped only the plan and the product can keep it alive.
  const std::weak_ptr<const cuda::CudaStream> stream = stream_;
  stream_.reset();
  plan.reset();
  // With the plan gone, the product must be the one holding the stream. Expiry after the second
  // reset shows that neither object left a reference behind.
  EXPECT_FALSE(stream.expired());
  gemm.reset();
  EXPECT_TRUE(stream.expired());
}

TEST_F(AudioFftGemmTest, PlanRefusalsComeInOrder) {
  struct Case {
    std::uint64_t n_fft;
    std::uint64_t total_frames;
    const char* injected;
    std::string expected;
  };
  // Cases with several bad arguments pin which check answers first: zero frames beats an oversized
  // n_fft, and n_fft beats total_frames. The last two have valid sizes, so they reach the library
  // and fail there. An allocation failure becomes an out-of-memory error, while a failure to set
  // the stream is reported under the plan1d step.
  const std::vector<Case> cases{
      {std::uint64_t{1} << 31, 0, nullptr, "ONNX Runtime error: BatchedR2cPlan::new: total_frames must be > 0"},
      {std::uint64_t{1} << 31, std::uint64_t{1} << 31, nullptr,
       "ONNX Runtime error: cuFFT n_fft 2147483648 > i32::MAX: out of range integral type conversion attempted"},
      {512, std::uint64_t{1} << 31, nullptr,
       "ONNX Runtime error: cuFFT total_frames 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {512, 4, "cufftPlan1d:CUFFT_ALLOC_FAILED", "out of memory: an unknown number of bytes could not be allocated"},
      {512, 4, "cufftSetStream", "ONNX Runtime error: cuFFT plan1d r2c: CUFFT_INTERNAL_ERROR"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.expected);
    // Scoped to one iteration, so a failure injected for one case cannot reach the next; a null
    // entry passes no value at all.
    const testing::ScopedEnvironment failure(
        "QUORVEL_STANDIN_CUFFT_FAIL",
        test_case.injected ? std::optional<std::string>(test_case.injected) : std::nullopt);
    auto plan = BatchedR2cPlan::create(cufft_, stream_, test_case.n_fft, test_case.total_frames);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), test_case.expected);
  }
}

TEST_F(AudioFftGemmTest, FailedExecutionNamesTheTransform) {
  auto plan = BatchedR2cPlan::create(cufft_, stream_, 4, 1);
  ASSERT_TRUE(plan) << plan.error().display();
  // Six floats hold the 3 complex bins of a 4-point transform, which lets one buffer serve as both
  // input and output.
  const auto buffer = upload(std::vector<float>(6, 1.0f));
  const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUFFT_FAIL", "cufftExecR2C:CUFFT_EXEC_FAILED");
  const Result<void> executed = plan->execute(buffer, buffer);
  ASSERT_FALSE(executed);
  EXPECT_EQ(executed.error().display(), "ONNX Runtime error: cuFFT exec r2c: CUFFT_EXEC_FAILED");
}

TEST_F(AudioFftGemmTest, GemmWritesBandsColumnMajor) {
  // 3 bands × 4 bins (band 1 all zero) over 2 frames; small integers keep every sum exact.
  const auto filterbank = upload<float>({1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 3, 1});
  const auto power = upload<float>({1, 2, 3, 4, 5, 6, 7, 8});
  // The −5 fill shows that the product overwrites its output instead of adding to it, and that the
  // all-zero band is written as 0.
  const auto mel = upload(std::vector<float>(6, -5.0f));
  auto gemm = MelGemm::create(stream_, 3, 4);
  ASSERT_TRUE(gemm) << gemm.error().display();
  ASSERT_TRUE(gemm->run(filterbank, power, mel, 2));
  // mel[m + 3·t] = Σ_k W[m][k] · P[t][k].
  EXPECT_EQ(read_back(mel), (std::vector<float>{5, 0, 15, 17, 0, 35}));
}

TEST_F(AudioFftGemmTest, GemmRefusalsAndEmptyRunsLeaveTheOutput) {
  const auto buffer = upload(std::vector<float>(4, 2.0f));
  struct Case {
    std::uint64_t n_mels;
    std::uint64_t n_freqs;
    std::uint64_t total_frames;
    const char* expected;  // null: succeeds without writing
  };
  // The first case has oversized bands and bins but no frames and still succeeds, so the empty
  // check precedes the range checks. The others remove one oversized value at a time, which fixes
  // the order as n_mels, total_frames, n_freqs.
  const std::vector<Case> cases{
      {std::uint64_t{1} << 31, std::uint64_t{1} << 31, 0, nullptr},
      {std::uint64_t{1} << 31, std::uint64_t{1} << 31, std::uint64_t{1} << 31,
       "ONNX Runtime error: mel_gemm: n_mels 2147483648 > i32::MAX: out of range integral type conversion attempted"},
      {2, std::uint64_t{1} << 31, std::uint64_t{1} << 31,
       "ONNX Runtime error: mel_gemm: total_frames 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
      {2, std::uint64_t{1} << 31, 1,
       "ONNX Runtime error: mel_gemm: n_freqs 2147483648 > i32::MAX: out of range integral type conversion "
       "attempted"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.n_mels);
    auto gemm = MelGemm::create(stream_, test_case.n_mels, test_case.n_freqs);
    // Creation accepts even the oversized dimensions; they are refused only by run.
    ASSERT_TRUE(gemm) << gemm.error().display();
    const Result<void> ran = gemm->run(buffer, buffer, buffer, test_case.total_frames);
    if (test_case.expected == nullptr) {
      EXPECT_TRUE(ran);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().display(), test_case.expected);
    }
  }
  EXPECT_EQ(read_back(buffer), std::vector<float>(4, 2.0f));
}

TEST_F(AudioFftGemmTest, CublasFailuresNameTheStep) {
  {
    const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUBLAS_FAIL",
                                             "cublasCreate_v2:CUBLAS_STATUS_NOT_INITIALIZED");
    auto gemm = MelGemm::create(stream_, 1, 1);
    ASSERT_FALSE(gemm);
    EXPECT_EQ(
        gemm.error().display(),
        "ONNX Runtime error: cuBLAS handle init: CUBLAS_STATUS_NOT_INITIALIZED (the library was not initialized)");
  }
  auto gemm = MelGemm::create(stream_, 1, 1);
  ASSERT_TRUE(gemm) << gemm.error().display();
  const auto buffer = upload<float>({1.0f});
  // Set only after the handle exists, so the failure belongs to the product call and not to
  // creation.
  const testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUBLAS_FAIL",
                                           "cublasSgemm_v2:CUBLAS_STATUS_EXECUTION_FAILED");
  const Result<void> ran = gemm->run(buffer, buffer, buffer, 1);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().display(),
            "ONNX Runtime error: cuBLAS sgemm: CUBLAS_STATUS_EXECUTION_FAILED (the GPU program failed to execute)");
}

}  // namespace
}  // namespace quorvel::audio
