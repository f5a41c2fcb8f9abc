// Compiles run one at a time in a process: the room a compile needs is tried
// as it starts, and a compile running beside it would take what it found.
// Watched through the threads compiles run on ("quorvel-nvrtc").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/gpu/cuda/nvrtc.h"

namespace quorvel::cuda {
namespace {

std::size_t compile_threads_running() {
  std::size_t running = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended meanwhile has no name to read.
    if (std::getline(comm, name) && name == "quorvel-nvrtc") ++running;
  }
  return running;
}

TEST(NvrtcCompileGateTest, CompilesStartedTogetherRunOneAtATime) {
  constexpr int kCompiles = 4;
  std::atomic<bool> compiling{true};
  std::size_t most_at_once = 0;
  std::jthread watcher([&] {
    while (compiling.load()) most_at_once = std::max(most_at_once, compile_threads_running());
  });
  std::vector<std::string> failures(kCompiles);
  std::latch start(kCompiles);
  {
    std::vector<std::jthread> compiles;
    for (int index = 0; index < kCompiles; ++index) {
      compiles.emplace_back([&, index] {
        const std::string name = "gate_" + std::to_string(index);
        const std::string source = "extern \"C\" __global__ void " + name +
                                   "(float* x) { x[threadIdx.x] += " + std::to_string(index) + ".0f; }";
        start.arrive_and_wait();
        const Result<std::string> ptx = compile_ptx(source, name);
        if (!ptx) failures[index] = ptx.error().display();
      });
    }
  }
  compiling.store(false);
  watcher.join();
  EXPECT_EQ(failures, std::vector<std::string>(kCompiles));
  EXPECT_EQ(most_at_once, 1u);
}

}  // namespace
}  // namespace quorvel::cuda
