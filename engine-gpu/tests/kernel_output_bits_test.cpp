// The filtered image kernels' exact output bits on the stand-in driver, over a
// table of sizes and filters. Speed work on the kernels (weights kept per
// pixel, zero-weight taps skipped, blocks spread over shared workers) must
// leave every float as it was: the digests were taken before that work.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kernel_test_support.h"
#include "quorvel/core/hash.h"
#include "quorvel/gpu/kernels/letterbox.h"
#include "quorvel/gpu/kernels/resize.h"
#include "quorvel/gpu/kernels/resize_crop.h"

namespace quorvel {
namespace {

enum class Step { Letterbox, Resize, ResizeCrop };

// One row of the table: the operation, its filter, the source and target sizes, and the expected
// digest as text that points into a string literal.
struct Case {
  Step step;
  Interpolation interpolation;
  std::uint32_t src_w, src_h, tgt_w, tgt_h;
  std::string_view sha256;
};

class KernelOutputBitsTest : public testing::GpuImageTest {
 protected:
  // The three kernels are compiled once and serve every row of the table.
  void SetUp() override {
    GpuImageTest::SetUp();
    auto letterbox = kernels::LetterboxKernel::compile(context_);
    auto resize = kernels::ResizeKernel::compile(context_);
    auto resize_crop = kernels::ResizeCropKernel::compile(context_);
    // Must stop here on a failure, because the lines below dereference all three results.
    ASSERT_TRUE(letterbox && resize && resize_crop);
    letterbox_.emplace(std::move(*letterbox));
    resize_.emplace(std::move(*resize));
    resize_crop_.emplace(std::move(*resize_crop));
  }

  // The SHA-256 of the output tensor's bytes.
  std::string output_digest(const Case& test_case) {
    // The picture is requested by size alone, so the sizes in a row fix the whole input.
    const GpuRgbImage image = upload(testing::probe_image(test_case.src_w, test_case.src_h));
    Result<cuda::DeviceBuffer> tensor = run(test_case, image);
    EXPECT_TRUE(tensor) << tensor.error().display();
    // A function that returns a value cannot use ASSERT, so the expectation above only records the
    // failure and this return keeps the error from being dereferenced.
    if (!tensor) return {};
    const std::vector<float> values = read_back<float>(*tensor);
    // Hashes the raw bytes of the floats, which is stricter than comparing values: 0.0 and -0.0
    // compare equal but have different bytes. It also ties the digests to the byte order of the
    // host.
    auto digest =
        hash::hash_bytes(std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    EXPECT_TRUE(digest) << digest.error().display();
    return digest ? *digest : std::string();
  }

  // Brings the three operations to one return type. Channel order stays at false throughout, and
  // the two resizing steps share the same normalisation, so within a step the rows differ only in
  // filter and sizes.
  Result<cuda::DeviceBuffer> run(const Case& test_case, const GpuRgbImage& image) {
    switch (test_case.step) {
      case Step::Letterbox: {
        QUORVEL_TRY(letterbox::LetterboxedTensor letterboxed,
                    letterbox::letterbox_gpu(*stream_, *letterbox_, image, test_case.tgt_w, test_case.tgt_h,
                                             114.0f / 255.0f, false, test_case.interpolation));
        // Only the tensor is hashed; the geometry returned beside it is dropped. The move is
        // spelled out because a member of a local is not moved implicitly on return.
        return std::move(letterboxed.tensor);
      }
      case Step::Resize:
        return resize::resize_gpu_with_rounding(*stream_, *resize_, image, test_case.tgt_w, test_case.tgt_h, false,
                                                kImagenetStats, test_case.interpolation, false);
      case Step::ResizeCrop: {
        ResizeCropConfig settings;
        // The intermediate size exceeds the target by 7 and 5, so the centre crop has something to
        // cut: a 224x224 target is cropped from 231 by 229. Both margins are odd and cannot be
        // split evenly, so the rounding of the crop offset shows in the digest.
        settings.resize_size = {test_case.tgt_w + 7, test_case.tgt_h + 5};
        settings.center_crop = true;
        return resize_crop::resize_crop_gpu(*stream_, *resize_crop_, image, settings, test_case.tgt_w, test_case.tgt_h,
                                            false, kImagenetStats, test_case.interpolation);
      }
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return QuorvelEngineError::message("unknown step");
  }

  std::optional<kernels::LetterboxKernel> letterbox_;
  std::optional<kernels::ResizeKernel> resize_;
  std::optional<kernels::ResizeCropKernel> resize_crop_;
};

// The rows mix shrinking and enlarging. The first fits 1920x1080 into 640x640 as 640x360, leaving
// 280 border rows that are hashed too. The rows 20000 wide map 625 source columns to each output
// column, which is how their windows outgrow the kept weights.
TEST_F(KernelOutputBitsTest, FilteredKernelsKeepTheirOutputBits) {
  const Case cases[] = {
      // A 3:1 letterbox: the triangle's windows end in zero-weight taps.
      {Step::Letterbox, Interpolation::Bilinear, 1920, 1080, 640, 640,
       "c2661219623db8db02e483eb6e1e2aef603bf9798e5764e57282313620524d3f"},
      {Step::Letterbox, Interpolation::Bilinear, 640, 480, 256, 256,
       "65ba28d28801678d0669a747c3d02f3845dc6d51928aab4e81a26c446a4c8379"},
      // Enlarging: windows of two to four taps.
      {Step::Letterbox, Interpolation::Bilinear, 33, 17, 100, 50,
       "81675460c75f1ad08e03bbb115aa34322c6a8e46507610f5eca69eb0ba7e6ca4"},
      {Step::Resize, Interpolation::Bilinear, 1920, 1080, 224, 224,
       "4a2d15a46d9d346fb3d66ab057f4d87d9d18b92b1223f618d18a4f6823043437"},
      {Step::Resize, Interpolation::Bicubic, 1920, 1080, 224, 224,
       "67325692b1cabfa085ad02c524ba187593f203956b15c76c87251236104b320d"},
      {Step::Resize, Interpolation::Lanczos, 1920, 1080, 224, 224,
       "25389235aefe4df8e3f1ac389699b1f62819e7892b737fde763cfac78e9e89d4"},
      {Step::Resize, Interpolation::Bicubic, 33, 17, 100, 50,
       "0a8dae8c5e166daede54631aeac7a115cb7b93e02a0a775acd1148afe14b9906"},
      // Horizontal windows beyond the 256 kept weights.
      {Step::Resize, Interpolation::Lanczos, 20000, 6, 32, 4,
       "faa187f726dd01d87f96dd7cb64d3ab9118d20a1151fc7560570b5888f07bfad"},
      {Step::Resize, Interpolation::Bilinear, 20000, 6, 32, 4,
       "ea417a58681ce539c5faac604e30d985b17be053c9cc94e1a2606dfb4cf26b65"},
      {Step::ResizeCrop, Interpolation::Bilinear, 640, 480, 224, 224,
       "052eca1ca9558524b59b88b44d9d0c7373bb212850a8e997b15053532cf97d0d"},
      {Step::ResizeCrop, Interpolation::Lanczos, 301, 199, 96, 64,
       "a0757241dede695ea0ba025128cea5235ed399f8e79f9ed6c0ed38277fa1d5ec"},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& test_case = cases[index];
    // A digest says nothing about where the output changed, so the trace names the row by index,
    // filter and sizes.
    SCOPED_TRACE("case " + std::to_string(index) + ", " + std::string(debug_name(test_case.interpolation)) + " " +
                 std::to_string(test_case.src_w) + "x" + std::to_string(test_case.src_h) + " to " +
                 std::to_string(test_case.tgt_w) + "x" + std::to_string(test_case.tgt_h));
    // An expectation and not an assertion, so one changed row does not hide the results of those
    // after it.
    EXPECT_EQ(output_digest(test_case), test_case.sha256);
  }
}

}  // namespace
}  // namespace quorvel
