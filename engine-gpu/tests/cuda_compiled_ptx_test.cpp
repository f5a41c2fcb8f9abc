// Each kernel source is compiled once per process, whichever kernel of it and
// whichever engine asks; a failed compile is reported to every ask.
#include <gtest/gtest.h>

#include <string>

#include "cuda/compiled_ptx.h"
#include "quorvel/gpu/kernels/image_preprocess_source.h"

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
