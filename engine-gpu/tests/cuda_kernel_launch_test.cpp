// Kernels compiled by the real NVRTC, loaded and launched through the engine's
// driver layer (on the stand-in driver here), with exact results.
#include <gtest/gtest.h>
#include <malloc.h>

#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "address_space_limit.h"
#include "quorvel/cores/thread_local_blocks.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/cuda/kernel_loader.h"
#include "quorvel/gpu/kernels/sample_block_sum_source.h"
#include "quorvel/gpu/kernels/sample_scale_add_source.h"
#include "quorvel/types/allocation.h"
#include "scoped_environment.h"

namespace quorvel::cuda {
namespace {

// Small kernels are compiled from source text, loaded, launched on device buffers and checked for
// exact output, and the failure paths are checked for exact error text. The fixture holds one
// context and one stream: load turns a source into a callable function, launch_with queues it with
// a grid, a block shape and its arguments, and read_back fetches the result. The concurrent test
// gives each thread its own stream and buffers but shares the loaded functions. The last test runs
// its launches in a child process, since it restricts that process's memory.
constexpr KernelSource kBlockSum{"sample_block_sum", "sample_block_sum", kernels::sample_block_sum_source};
// The first string labels the kernel in error messages, the second is the entry point looked up in
// the compiled module, and the third is the source text. The two names may differ, which the
// function lookup case below relies on.
constexpr KernelSource kScaleAdd{"sample_scale_add", "sample_scale_add", kernels::sample_scale_add_source};

class KernelLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = CudaContext::open(0);
    ASSERT_TRUE(opened) << opened.error().display();
    context_ = *opened;
    auto stream = CudaStream::create(context_, "stream");
    ASSERT_TRUE(stream) << stream.error().display();
    stream_.emplace(std::move(*stream));
  }

  // A failed load is recorded with its message first. The value() call that follows cannot then
  // return a function.
  CudaFunction load(const KernelSource& source) {
    auto function = load_kernel(context_, source);
    EXPECT_TRUE(function) << function.error().display();
    return std::move(function).value();
  }

  // Starts from -1 so that elements the copy did not reach stand out, and synchronizes before
  // returning so that the vector is complete when the caller compares it. Work queued earlier on
  // the same stream, such as the launch, is finished by then too.
  std::vector<float> read_back(const DeviceBuffer& buffer, std::size_t count) {
    std::vector<float> values(count, -1.0f);
    auto copied = copy_to_host<float>(*stream_, buffer, values, "read back");
    EXPECT_TRUE(copied) << copied.error().display();
    auto synchronized = stream_->synchronize("synchronize");
    EXPECT_TRUE(synchronized) << synchronized.error().display();
    return values;
  }

  std::shared_ptr<const CudaContext> context_;
  std::optional<CudaStream> stream_;
};

TEST_F(KernelLaunchTest, SharedMemoryReductionSumsEachBlock) {
  const CudaFunction block_sum = load(kBlockSum);
  // Three full blocks and a partial one; small integers keep every sum exact.
  constexpr int kCount = 3 * 256 + 100;
  std::vector<float> values(kCount);
  // The values run from -6 to 6. Sums of such small integers are exact in float whatever the order
  // of addition, so the result can be compared for equality.
  for (int index = 0; index < kCount; ++index) values[index] = static_cast<float>(index % 13 - 6);
  auto input = clone_htod<float>(*stream_, values, "upload");
  ASSERT_TRUE(input) << input.error().display();
  auto sums = DeviceBuffer::alloc_zeros(*stream_, 4 * sizeof(float), "sums");
  ASSERT_TRUE(sums) << sums.error().display();

  auto launched = block_sum.launch_with(*stream_, {{4, 1, 1}, {256, 1, 1}}, "launch sample_block_sum",
                                        input->device_pointer(), sums->device_pointer(), kCount);
  ASSERT_TRUE(launched) << launched.error().display();

  std::vector<float> expected(4, 0.0f);
  for (int index = 0; index < kCount; ++index) expected[index / 256] += values[index];
  EXPECT_EQ(read_back(*sums, 4), expected);
}

TEST_F(KernelLaunchTest, ElementwiseKernelCoversATwoDimensionalGrid) {
  const CudaFunction scale_add = load(kScaleAdd);
  // With 16 x 8 blocks, the 3 x 3 grid spans 48 x 24 threads over a 37 x 19 image. Threads beyond
  // the width or height have no element, so the kernel has to compare its position with both.
  constexpr int kWidth = 37;
  constexpr int kHeight = 19;
  std::vector<float> values(kWidth * kHeight);
  for (std::size_t index = 0; index < values.size(); ++index) values[index] = static_cast<float>(index);
  auto input = clone_htod<float>(*stream_, values, "upload");
  ASSERT_TRUE(input) << input.error().display();
  auto output = DeviceBuffer::alloc_zeros(*stream_, values.size() * sizeof(float), "output");
  ASSERT_TRUE(output) << output.error().display();

  // 16 x 8 blocks: the grid overhangs the image on both axes.
  auto launched = scale_add.launch_with(*stream_, {{3, 3, 1}, {16, 8, 1}}, "launch sample_scale_add",
                                        input->device_pointer(), output->device_pointer(), kWidth, kHeight, 2.0f, 0.5f);
  ASSERT_TRUE(launched) << launched.error().display();

  std::vector<float> expected(values.size());
  // Every value is an integer up to 702, so doubling it and adding 0.5 is exact in float and
  // equality is a fair check.
  for (std::size_t index = 0; index < values.size(); ++index) expected[index] = values[index] * 2.0f + 0.5f;
  EXPECT_EQ(read_back(*output, values.size()), expected);
}

// Launches from several threads at once share the driver's worker threads;
// each must still run exactly its own grid, with its own arguments.
TEST_F(KernelLaunchTest, ConcurrentLaunchesEachRunTheirOwnGrid) {
  const CudaFunction block_sum = load(kBlockSum);
  const CudaFunction scale_add = load(kScaleAdd);
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  // 3072 elements divide evenly for both kernels: 12 blocks of 256 for the sums, and 4 x 6 blocks
  // of 16 x 8 for the scaling.
  constexpr int kCount = kWidth * kHeight;
  std::vector<float> values(kCount);
  for (int index = 0; index < kCount; ++index) values[index] = static_cast<float>(index % 13 - 6);
  std::vector<float> block_sums(kCount / 256, 0.0f);
  for (int index = 0; index < kCount; ++index) block_sums[index / 256] += values[index];

  // Each thread appends only to its own inner vector and the outer one is never resized, so no
  // lock is needed. The main thread reads them after all launchers have finished.
  std::vector<std::vector<std::string>> failures(kThreads);
  {
    // The jthreads join when this vector goes out of scope, so the closing brace of the block is
    // the point after which the failures may be read. The same join keeps the locals captured by
    // reference alive long enough.
    std::vector<std::jthread> launchers;
    for (int thread = 0; thread < kThreads; ++thread) {
      // The thread number is captured by value because the loop changes it while earlier launchers
      // are still running.
      launchers.emplace_back([&, thread] {
        auto stream = CudaStream::create(context_, "stream");
        auto input = clone_htod<float>(*stream, values, "upload");
        auto scaled = DeviceBuffer::alloc(*stream, kCount * sizeof(float), "scaled");
        auto sums = DeviceBuffer::alloc(*stream, block_sums.size() * sizeof(float), "sums");
        if (!stream || !input || !scaled || !sums) {
          failures[thread].push_back("set-up failed");
          return;
        }
        // Each thread scales by a different factor, so arguments mixed up between launches show as
        // wrong values: for an input of 2, thread 0 expects 2.5 and thread 5 expects 12.5.
        const auto scale = static_cast<float>(thread + 1);
        for (int round = 0; round < kRounds; ++round) {
          auto summed = block_sum.launch_with(*stream, {{kCount / 256, 1, 1}, {256, 1, 1}}, "launch block sum",
                                              input->device_pointer(), sums->device_pointer(), kCount);
          auto mapped =
              scale_add.launch_with(*stream, {{kWidth / 16, kHeight / 8, 1}, {16, 8, 1}}, "launch scale add",
                                    input->device_pointer(), scaled->device_pointer(), kWidth, kHeight, scale, 0.5f);
          std::vector<float> read_sums(block_sums.size());
          std::vector<float> read_scaled(kCount);
          if (!summed || !mapped || !copy_to_host<float>(*stream, *sums, read_sums, "read sums") ||
              !copy_to_host<float>(*stream, *scaled, read_scaled, "read scaled")) {
            failures[thread].push_back("round " + std::to_string(round) + " failed");
            // A failed round is noted and the rest still run, so the report shows whether failures
            // are isolated or repeated.
            continue;
          }
          if (read_sums != block_sums) failures[thread].push_back("round " + std::to_string(round) + ": wrong sums");
          for (int index = 0; index < kCount; ++index) {
            if (read_scaled[index] != values[index] * scale + 0.5f) {
              failures[thread].push_back("round " + std::to_string(round) + ": wrong value at " +
                                         std::to_string(index));
              // One wrong element per round is enough. Without the break a single bad launch could
              // add thousands of messages.
              break;
            }
          }
        }
      });
    }
  }
  for (int thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(failures[thread], std::vector<std::string>{}) << "launching thread " << thread;
  }
}

TEST_F(KernelLaunchTest, KernelBuildingNamesTheFailingStep) {
  struct Case {
    const char* name;
    KernelSource source;
    const char* failing_entry_point;  // injected into the stand-in driver, or null
    // The whole text is compared, so it pins the failing step, the kernel's label, the error's
    // name and its description. A context that cannot be made current is reported under the module
    // load.
    const char* expected;
  };
  // clang-format off
  const Case cases[] = {
      {"module load", kBlockSum, "cuModuleLoadData:CUDA_ERROR_INVALID_PTX",
       "ONNX Runtime error: load_module sample_block_sum: CUDA_ERROR_INVALID_PTX (a PTX JIT compilation failed)"},
      {"function lookup", {"sample_scale_add", "not_an_entry", kernels::sample_scale_add_source}, nullptr,
       "ONNX Runtime error: load_function sample_scale_add: CUDA_ERROR_NOT_FOUND (named symbol not found)"},
      {"context", kBlockSum, "cuCtxSetCurrent:CUDA_ERROR_INVALID_CONTEXT",
       "ONNX Runtime error: load_module sample_block_sum: CUDA_ERROR_INVALID_CONTEXT (invalid device context)"},
      // A kernel whose host twin takes other parameters than its PTX would read
      // the wrong arguments: the stand-in refuses the module.
      {"host twin out of step",
       {"drifted", "sample_scale_add", "extern \"C\" __global__ void sample_scale_add(float* out) { out[0] = 1.0f; }"},
       nullptr,
       "ONNX Runtime error: load_module drifted: CUDA_ERROR_INVALID_IMAGE (device kernel image is invalid)"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    // Lives for one iteration, so an injected failure is withdrawn before the next case. It stays
    // empty for the cases whose source itself causes the error.
    std::optional<testing::ScopedEnvironment> failure;
    if (test_case.failing_entry_point != nullptr) {
      failure.emplace("QUORVEL_STANDIN_CUDA_FAIL", test_case.failing_entry_point);
    }
    auto function = load_kernel(context_, test_case.source);
    ASSERT_FALSE(function) << test_case.name;
    EXPECT_EQ(function.error().display(), test_case.expected) << test_case.name;
  }
}

TEST_F(KernelLaunchTest, CompilerErrorsCarryTheCompilerLog) {
  // The undeclared identifier is on the second line of the source string, which is why the log is
  // expected to point at broken.cu(2). Adding a line above it would change that number.
  const KernelSource broken{"broken", "broken_kernel",
                            "extern \"C\" __global__ void broken_kernel(float* out) {\n  out[0] = undeclared;\n}\n"};
  auto function = load_kernel(context_, broken);
  ASSERT_FALSE(function);
  // regex_match has to cover the whole message, and the compiler log goes on after the first
  // error. The final [^]* takes that rest, including the line breaks that a dot would not match.
  const std::regex expected(R"(ONNX Runtime error: nvrtc compile broken: NVRTC_ERROR_COMPILATION: )"
                            R"(broken\.cu\(2\): error: identifier "undeclared" is undefined[^]*)");
  EXPECT_TRUE(std::regex_match(function.error().display(), expected)) << function.error().display();
}

TEST_F(KernelLaunchTest, LaunchFailuresNameTheLaunch) {
  const CudaFunction block_sum = load(kBlockSum);
  // The launch is refused for its block shape, so a single float and a count of 0 suffice as
  // arguments. The same address can stand for input and output.
  auto sums = DeviceBuffer::alloc_zeros(*stream_, sizeof(float), "sums");
  ASSERT_TRUE(sums) << sums.error().display();
  // 2048 threads exceed the per-block limit of 1024.
  auto launched = block_sum.launch_with(*stream_, {{1, 1, 1}, {2048, 1, 1}}, "launch sample_block_sum",
                                        sums->device_pointer(), sums->device_pointer(), 0);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().display(),
            "ONNX Runtime error: launch sample_block_sum: CUDA_ERROR_INVALID_VALUE (invalid argument)");
}

// Each thread that runs cooperative blocks keeps a stack per block thread
// (16 MiB for blocks of 256). In a child without room for them on any thread
// that takes a block, the launch fails with the engine's out-of-memory error
// and the next launch runs. A pool worker's bad_alloc used to end the
// process.
TEST_F(KernelLaunchTest, ACooperativeLaunchWithoutRoomForItsThreadsStacksIsRefused) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer's own allocator runs out under the limit first";
#endif
  // A child of its own: memory earlier tests freed would hold the stacks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CudaFunction block_sum = load(kBlockSum);
  const CudaFunction scale_add = load(kScaleAdd);
  constexpr int kBlocks = 64;
  constexpr int kCount = kBlocks * 256;
  auto values = clone_htod<float>(*stream_, std::vector<float>(kCount, 1.0f), "upload");
  ASSERT_TRUE(values) << values.error().display();
  auto sums = DeviceBuffer::alloc_zeros(*stream_, kBlocks * sizeof(float), "sums");
  ASSERT_TRUE(sums) << sums.error().display();
  auto scaled = DeviceBuffer::alloc_zeros(*stream_, kCount * sizeof(float), "scaled");
  ASSERT_TRUE(scaled) << scaled.error().display();
  // Covers 256 x 64 elements with 16 x 8 blocks of 16 x 8 threads. It is launched twice in the
  // child: once to start the worker pool before memory is limited, and once after the refusal to
  // show that launching still works.
  const auto scale = [&] {
    return scale_add.launch_with(*stream_, {{16, 8, 1}, {16, 8, 1}}, "launch sample_scale_add",
                                 values->device_pointer(), scaled->device_pointer(), 256, kBlocks, 2.0f, 0.0f);
  };
  // The order inside the child matters: start the pool, let the launcher claim its thread-local
  // storage, apply the limit, then launch. The 4 << 20 passed as the limit is 4 MiB, well below
  // the 16 MiB of stacks a thread needs for a block of 256. The child exits with 0 only if the
  // pool started, the storage was claimed, the launch failed with exactly the out-of-memory text
  // and the final scaling launch succeeded.
  EXPECT_EXIT(
      {
        // Every thread allocates from the one heap the limit bounds, not from
        // an arena of its own whose reserved room would hold the stacks.
        mallopt(M_ARENA_MAX, 1);
        // The child's own worker pool starts here, with room for its threads.
        const bool pool_started = scale().has_value();
        std::latch claimed(1);
        std::latch limited(1);
        Result<void> launched = ok();
        bool blocks_claimed = false;
        std::thread launcher([&] {
          // A caller whose thread-local storage is in place, as a pool
          // worker's is: what is tested is the stacks.
          blocks_claimed = cores::claim_thread_local_blocks();
          // Signals that the storage claim is done, whatever its result, so the main thread does
          // not apply the limit while the claim is still allocating.
          claimed.count_down();
          // Holds the launch back until the limit is in place. Without this wait the stacks could
          // be allocated early and the launch would succeed.
          limited.wait();
          launched = block_sum.launch_with(*stream_, {{kBlocks, 1, 1}, {256, 1, 1}}, "launch sample_block_sum",
                                           values->device_pointer(), sums->device_pointer(), kCount);
        });
        claimed.wait();
        testing::limit_address_space(std::size_t{4} << 20);
        limited.count_down();
        launcher.join();
        const bool refused =
            !launched && launched.error().display() == out_of_memory(std::nullopt, std::nullopt).display();
        std::exit(pool_started && blocks_claimed && refused && scale().has_value() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::cuda
