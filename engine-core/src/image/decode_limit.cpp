/*
 * Refuses a decode whose byte count, worked out by the caller, is above a fixed limit. The picture
 * and what the JPEG decoder holds beside it are checked apart, each against its own limit, with
 * one shared message.
 */
#include "quorvel/core/image/decode_limit.h"

#include <string>
#include <string_view>

namespace quorvel::image {

namespace {

// "memory limit exceeded: a {width}x{height} image needs {bytes} bytes{what}, the limit is {limit}".
Result<void> check_limit(std::uint32_t width, std::uint32_t height, std::uint64_t bytes, std::string_view what,
                         std::uint64_t limit) {
  // A count equal to the limit passes. The sides serve only the message: 100x50 with 15000 bytes
  // reads "a 100x50 image needs 15000 bytes".
  if (bytes <= limit) return ok();
  return QuorvelEngineError::image_decode("memory limit exceeded: a " + std::to_string(width) + "x" +
                                          std::to_string(height) + " image needs " + std::to_string(bytes) + " bytes" +
                                          std::string(what) + ", the limit is " + std::to_string(limit));
}

}  // namespace

Result<void> check_decode_limit(std::uint32_t width, std::uint32_t height, std::uint64_t held_bytes) {
  return check_limit(width, height, held_bytes, "", kDecodeAllocationLimit);
}

Result<void> check_jpeg_decoder_limit(std::uint32_t width, std::uint32_t height, std::uint64_t decoder_bytes) {
  return check_limit(width, height, decoder_bytes, " beside its pixels to decode", kJpegDecoderLimit);
}

}  // namespace quorvel::image
