// The engine's JPEG decoders (the shared one and each pool entry) serve the
// calls of every model: a panic in one model's call under a decoder's lock is
// refused to that model's next call only, and the decoder goes on decoding.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "quorvel/gpu/engine/guarded_decoder.h"
#include "requests/classify_decoder_lock.h"

namespace quorvel {
namespace {

class SharedDecoderTest : public testing::GpuImageTest {
 protected:
  // "decoded WxH", or the refusal's text, for a call of `model_id`.
  std::string decode_for(const GuardedDecoder& decoder, std::string_view model_id) {
    Result<GuardedDecoder::Access> access = lock_engine_decoder(decoder, model_id);
    if (!access) return access.error().display();
    Result<GpuRgbImage> image = access->run([&] { return access->decoder.decode_to_gpu(*stream_, photo_); });
    if (!image) return image.error().display();
    return "decoded " + std::to_string(image->width) + "x" + std::to_string(image->height);
  }

  const std::vector<std::uint8_t> photo_ = testing::read_fixture("host_images/photo_odd.jpg");  // 45 × 31
};

TEST_F(SharedDecoderTest, APanicIsRefusedToTheNextCallOfItsModelOnly) {
  auto created = JpegDecoder::create(context_, JpegDecoder::FallbackReport::Silent);
  ASSERT_TRUE(created) << created.error().display();
  const GuardedDecoder decoder(std::move(created).value());
  EXPECT_THROW(
      {
        Result<GuardedDecoder::Access> access = lock_engine_decoder(decoder, "det");
        ASSERT_TRUE(access);
        (void)access->run([]() -> Result<void> { throw std::runtime_error("bug while decoding"); });
      },
      std::runtime_error);
  EXPECT_EQ(decode_for(decoder, "cls"), "decoded 45x31");
  EXPECT_EQ(decode_for(decoder, "cls"), "decoded 45x31");
  EXPECT_EQ(decode_for(decoder, "det"),
            "ONNX Runtime error: engine JpegDecoder lock poisoned: a call of model 'det' panicked; its next call runs "
            "again");
  EXPECT_EQ(decode_for(decoder, "det"), "decoded 45x31");
}

}  // namespace
}  // namespace quorvel
