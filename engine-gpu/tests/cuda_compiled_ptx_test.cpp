// Each kernel source is compiled once per process, whichever kernel of it and
// whichever engine asks; a failed compile is reported to every ask.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cuda/compiled_ptx.h"
#include "quorvel/gpu/kernels/image_preprocess_source.h"
#include "quorvel/gpu/kernels/sample_scale_add_source.h"

namespace quorvel::cuda {
namespace {

TEST(CompiledPtxTest, EveryAskForASourceGetsTheFirstCompile) {
  auto letterbox = compiled_ptx(kernels::image_preprocess_source, "letterbox");
  ASSERT_TRUE(letterbox) << letterbox.error().display();
  EXPECT_NE((*letterbox)->find(".entry resize_crop_kernel"), std::string::npos);
  auto resize = compiled_ptx(kernels::image_preprocess_source, "resize");
  ASSERT_TRUE(resize) << resize.error().display();
  EXPECT_EQ(resize->get(), letterbox->get());
}

// Threads asking for a source no one compiled yet each get its PTX; the
// process keeps one of them for every later ask.
TEST(CompiledPtxTest, ThreadsAskingAtOnceEachGetThePtx) {
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<const std::string>> received(kThreads);
  std::latch all_started(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int index = 0; index < kThreads; ++index) {
      threads.emplace_back([&received, &all_started, index] {
        all_started.arrive_and_wait();
        auto ptx = compiled_ptx(kernels::sample_scale_add_source, "sample_scale_add");
        if (ptx) received[index] = *ptx;
      });
    }
  }
  auto kept = compiled_ptx(kernels::sample_scale_add_source, "sample_scale_add");
  ASSERT_TRUE(kept) << kept.error().display();
  bool kept_is_received = false;
  for (const auto& ptx : received) {
    ASSERT_NE(ptx, nullptr);
    EXPECT_EQ(*ptx, **kept);
    kept_is_received = kept_is_received || ptx == *kept;
  }
  EXPECT_TRUE(kept_is_received);
}

TEST(CompiledPtxTest, AFailedCompileIsReportedToEachAskUnderItsLabel) {
  constexpr std::string_view broken = "extern \"C\" __global__ void broken_kernel(float* out) { out[0] = missing; }\n";
  for (const char* label : {"first", "second"}) {
    auto ptx = compiled_ptx(broken, label);
    ASSERT_FALSE(ptx) << label;
    EXPECT_TRUE(ptx.error().display().starts_with("ONNX Runtime error: nvrtc compile " + std::string(label) +
                                                  ": NVRTC_ERROR_COMPILATION: "))
        << ptx.error().display();
  }
}

}  // namespace
}  // namespace quorvel::cuda
