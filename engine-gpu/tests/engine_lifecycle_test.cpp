/*
 * Checks the life of the one Engine a process may hold: creation, refusal of a second, teardown,
 * and recovery after a creation that failed. Engine::create claims a process-wide flag, and each
 * failing path here is followed by another attempt that shows whether the flag was given back.
 * Because of that flag, an engine must be destroyed before the next is created, which the loops do
 * by letting it go out of scope. The last test checks that the decoder pool is sized from the
 * environment at creation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "engine_test_support.h"

namespace quorvel::testing {
namespace {

const std::string kAlreadyCreated =
    "Engine already created. ORT Environment is process-global; only one Engine allowed.";

TEST(EngineLifecycleTest, ReportsCudaDeviceZeroForAutoCpuAndCudaZero) {
  ModelDirectory directory;
  // Each engine dies at the end of its iteration, otherwise the second request would be refused.
  for (const Device& requested : {Device::auto_select(), Device::cpu(), Device::cuda(0)}) {
    auto engine = create_engine(config_for(directory, requested));
    ASSERT_NE(engine, nullptr) << requested.display();
    EXPECT_EQ(engine->device().display(), "cuda:0") << requested.display();
    // The configuration keeps the device as it was requested, so a CPU request is still visible
    // here although device() reports cuda:0.
    EXPECT_EQ(engine->inner()->config.device(), requested);
    EXPECT_EQ(engine->inner()->context->ordinal(), 0);
  }
}

TEST(EngineLifecycleTest, RefusesASecondEngineWhileTheFirstLivesAndAllowsOneAfterTeardown) {
  ModelDirectory directory;
  auto first = create_engine(config_for(directory));
  ASSERT_NE(first, nullptr);

  auto second = Engine::create(config_for(directory));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), QuorvelEngineError::engine_already_created());
  EXPECT_EQ(second.error().display(), kAlreadyCreated);
  // The refusal leaves the first engine's claim alone.
  EXPECT_FALSE(Engine::create(config_for(directory)));
  directory.write("p/pipeline.toml",
                  "[pipeline]\nid = \"p\"\n\n[[pipeline.steps]]\nmodel = \"det\"\nrole = \"detector\"\n");
  // Loading a pipeline shows that the first engine still works after two refused creations.
  EXPECT_TRUE(first->load_pipeline_by_id("p"));

  // The claim is released by destroying the engine, so this has to come before the next creation.
  first.reset();
  EXPECT_NE(create_engine(config_for(directory)), nullptr);
}

TEST(EngineLifecycleTest, OfConcurrentCreationsExactlyOneSucceeds) {
  ModelDirectory directory;
  constexpr int kThreads = 8;
  // Engines are kept until all threads have joined. If a winner were destroyed inside its thread,
  // a later thread could succeed too and the count would exceed 1. Each thread writes only its own
  // slot, so the vectors need no lock.
  std::vector<std::unique_ptr<Engine>> engines(kThreads);
  std::vector<std::optional<QuorvelEngineError>> errors(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      auto created = Engine::create(config_for(directory));
      if (created) {
        engines[index] = std::move(created).value();
      } else {
        errors[index] = created.error();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int created = 0;
  for (int index = 0; index < kThreads; ++index) {
    if (engines[index]) {
      ++created;
    } else {
      // A thread that lost must have stored this very error; an empty slot would fail the
      // comparison as well.
      EXPECT_EQ(errors[index], QuorvelEngineError::engine_already_created());
    }
  }
  EXPECT_EQ(created, 1);
}

TEST(EngineLifecycleTest, AFailedContextCreationClearsTheFlag) {
  ModelDirectory directory;
  // The stand-in driver has one device.
  auto failed = Engine::create(config_for(directory, Device::cuda(1)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            QuorvelEngineError::ort("CUDA context creation (1): CUDA_ERROR_INVALID_DEVICE (invalid device ordinal)"));
  // Had the failed attempt kept its claim, this creation would be refused as a second engine.
  EXPECT_NE(create_engine(config_for(directory)), nullptr);
}

// nvJPEG's outcome is remembered for the whole process, so the case runs in a
// process of its own.
TEST(EngineLifecycleDeathTest, UnavailableNvjpegFailsCreationAndClearsTheFlag) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing a fork, so it does not inherit an nvJPEG outcome from earlier tests. The variable
  // set in the child does not reach the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = "/nonexistent/libnvjpeg.so.12";
  const QuorvelEngineError expected = QuorvelEngineError::nvjpeg_unavailable(
      "libnvjpeg.so.12 could not be loaded: " + missing + ": " + missing +
      ": cannot open shared object file: No such file or directory. The quorvel-engine-gpu wheel requires the CUDA "
      "12 nvjpeg runtime. Install one of: (a) pip install nvidia-nvjpeg-cu12, (b) apt install libnvjpeg-12-6 "
      "(Debian/Ubuntu), (c) use the CPU wheel: pip install quorvel-engine. Override the search path with "
      "QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH=/abs/path/libnvjpeg.so.12.");
  EXPECT_EXIT(
      {
        ModelDirectory directory;
        setenv("QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH", missing.c_str(), 1);
        // The second attempt must fail on nvJPEG again, not on the one-engine check.
        for (int attempt = 0; attempt < 2; ++attempt) {
          auto created = Engine::create(config_for(directory));
          if (created || created.error() != expected) {
            // Printed by the child before it exits with 1, so the failure output names the attempt
            // and what it returned.
            std::fprintf(stderr, "attempt %d: %s\n", attempt, created ? "created" : created.error().display().c_str());
            std::exit(1);
          }
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EngineLifecycleTest, DecoderPoolSizeComesFromTheEnvironmentAtCreation) {
  ModelDirectory directory;
  struct PoolCase {
    std::optional<std::string> value;
    std::size_t expected;
  };
  for (const PoolCase& pool_case : std::vector<PoolCase>{{std::nullopt, 6}, {" 3 ", 3}, {"0", 0}, {"99", 12}}) {
    // Must be set before create_engine, since the pool is built during creation. It is declared
    // before the engine and so outlives it.
    ScopedEnvironment variable("QUORVEL_ENGINE_ENCODER_DECODE_WORKERS", pool_case.value);
    auto engine = create_engine(config_for(directory));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->encoder_decode_workers(), pool_case.expected) << pool_case.value.value_or("<unset>");
    // The reported count and the real pool must agree, also for 0, which gives an empty pool, and
    // for 99, which is capped at 12.
    EXPECT_EQ(engine->inner()->decoder_pool.size(), pool_case.expected);
  }
}

}  // namespace
}  // namespace quorvel::testing
