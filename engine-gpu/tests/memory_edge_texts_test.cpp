// Near the memory edge the platform libraries fail in their own words: ONNX
// Runtime's allocations throw std::bad_alloc inside a failure of any code,
// NVRTC and the dynamic loader cannot map their libraries. Each reads as the
// engine's one out-of-memory text, and a runtime that could not be loaded is
// loaded by a later call once there is room.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ort_test_support.h"
#include "quorvel/gpu/cuda/nvrtc.h"
#include "quorvel/gpu/models/ort_runtime.h"
#include "quorvel/gpu/ort/status.h"

namespace quorvel {
namespace {

constexpr const char* kOutOfMemory = "out of memory: an unknown number of bytes could not be allocated";

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string("<done>") : result.error().display();
}

// Lowers the soft limit of the address space to what the process maps now
// plus `headroom`; the hard limit stays, so the old limit can come back.
rlimit lower_address_space(std::size_t headroom) {
  rlimit original{};
  getrlimit(RLIMIT_AS, &original);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlimit lowered{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom, original.rlim_max};
  setrlimit(RLIMIT_AS, &lowered);
  return original;
}

TEST(MemoryEdgeTexts, OnnxRuntimeAllocationFailuresReadAsOutOfMemory) {
  const OrtApi& api = ort::testing::test_runtime().library.api();
  struct Case {
    const char* message;
    std::string expected;
  };
  const Case cases[] = {
      {"Exception during initialization: std::bad_alloc", kOutOfMemory},
      {"Non-zero status code returned while running Conv node. Name:'conv' Status Message: std::bad_alloc",
       kOutOfMemory},
      {"Failed to allocate memory for requested buffer of size 64000064000", kOutOfMemory},
      {"Invalid input name: x", "ONNX Runtime error: Invalid input name: x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(ort::check(api, api.CreateStatus(ORT_FAIL, c.message))), c.expected) << c.message;
  }
}

// The one ONNX Runtime of the process is loaded by the first call that
// succeeds: a load that failed while the address space ran short is tried
// again once there is room.
TEST(MemoryEdgeTexts, ARuntimeThatCouldNotBeLoadedIsLoadedByALaterCall) {
  // A fresh process, which has loaded no runtime yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const rlimit original = lower_address_space(std::size_t{1} << 20);
        const bool refused = !models::ort_runtime().has_value();
        setrlimit(RLIMIT_AS, &original);
        const bool loaded = models::ort_runtime().has_value();
        std::exit(refused && loaded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whatever room is left, a compile either gives its PTX or fails with the
// out-of-memory text, not that NVRTC "could not be loaded" or "failed to
// open": its library is over 100 MiB and cannot be mapped in 64 MiB, and a
// compile whose library maps does not start without room for what a compile
// takes twice over (256 MiB).
TEST(MemoryEdgeTexts, NvrtcWithoutRoomReadsAsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kSource = "extern \"C\" __global__ void twice(float* x) { x[threadIdx.x] *= 2.0f; }";
  struct Case {
    std::size_t headroom_mib;
    const char* expected;
  };
  const Case cases[] = {{1, kOutOfMemory},   {64, kOutOfMemory},  {96, kOutOfMemory},
                        {128, kOutOfMemory}, {200, kOutOfMemory}, {4096, "<done>"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          lower_address_space(c.headroom_mib << 20);
          const std::string compiled = outcome(cuda::compile_ptx(kSource, "twice"));
          if (compiled != c.expected) std::fprintf(stderr, "%s\n", compiled.c_str());
          std::exit(compiled == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.headroom_mib << " MiB";
  }
}

}  // namespace
}  // namespace quorvel
