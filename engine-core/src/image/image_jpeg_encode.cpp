// JPEG encoding through libjpeg's API into memory, a block of rows at a time
// with an ask of the stop scope before each: a 100-megapixel picture is not
// one unchecked call. Its steps run in a libjpeg error trap
// (libjpeg_error_trap.h).
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "encoded_pieces.h"
#include "libjpeg_error_trap.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::image {
namespace {

// Bytes of picture compressed between two asks of the stop scope, in whole
// rows.
constexpr std::size_t kBytesPerStopCheck = std::size_t{1} << 20;

// libjpeg's compressor writing into pieces of memory (encoded_pieces.h).
class JpegCompressor {
 public:
  JpegCompressor() {
    info_.err = errors_.manager();
    destination_.owner = this;
    destination_.init_destination = start_piece;
    destination_.empty_output_buffer = next_piece;
    destination_.term_destination = end_pieces;
  }
  ~JpegCompressor() { jpeg_destroy_compress(&info_); }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  // Starts a baseline JPEG of `width` x `height` pixels of `channels` bytes
  // (RGB, or RGBA whose alpha is left out), at `quality` with libjpeg's
  // standard tables, 2x2 chroma subsampling and the accurate integer DCT.
  Result<void> start(std::uint32_t width, std::uint32_t height, std::uint32_t channels, int quality) {
    return guarded([&] {
      jpeg_create_compress(&info_);
      info_.dest = &destination_;
      info_.image_width = width;
      info_.image_height = height;
      info_.input_components = static_cast<int>(channels);
      info_.in_color_space = channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
      jpeg_set_defaults(&info_);
      jpeg_set_quality(&info_, quality, TRUE);
      info_.dct_method = JDCT_ISLOW;
      jpeg_start_compress(&info_, TRUE);
    });
  }

  // Compresses the next rows.
  Result<void> write(std::span<JSAMPROW> rows) {
    return guarded([&] {
      JDIMENSION written = 0;
      while (written < rows.size()) {
        written += jpeg_write_scanlines(&info_, rows.data() + written, static_cast<JDIMENSION>(rows.size() - written));
      }
    });
  }

  // Ends the picture; its bytes.
  Result<std::vector<std::uint8_t>> finish() {
    if (auto finished = guarded([&] { jpeg_finish_compress(&info_); }); !finished) return std::move(finished).error();
    return output_.joined();
  }

 private:
  struct Destination : jpeg_destination_mgr {
    JpegCompressor* owner;
  };

  static JpegCompressor& owner_of(j_compress_ptr info) { return *static_cast<Destination*>(info->dest)->owner; }

  // Hands libjpeg a new piece to fill; an allocation that fails ends the
  // step as libjpeg's own do, without an exception through its C frames.
  static void start_piece(j_compress_ptr info) {
    JpegCompressor& self = owner_of(info);
    try {
      const std::span<std::uint8_t> piece = self.output_.new_piece();
      self.destination_.next_output_byte = piece.data();
      self.destination_.free_in_buffer = piece.size();
      return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
  static boolean next_piece(j_compress_ptr info) {
    start_piece(info);
    return TRUE;
  }
  static void end_pieces(j_compress_ptr info) {
    owner_of(info).output_.give_back(owner_of(info).destination_.free_in_buffer);
  }

  // Runs `step` (libjpeg calls only): libjpeg's error, thrown as a failed
  // allocation when it ran out of memory.
  template <class Step>
  Result<void> guarded(const Step& step) {
    if (errors_.run(step)) return ok();
    if (errors_.ran_out_of_memory()) throw std::bad_alloc();
    return QuorvelEngineError::message(errors_.message());
  }

  jpeg_compress_struct info_{};
  LibjpegErrorTrap errors_;
  Destination destination_{};
  EncodedPieces output_;
};

}  // namespace

template <std::uint32_t Channels>
Result<std::vector<std::uint8_t>> encode_jpeg(const PackedImage<Channels>& image, int quality) {
  // The JPEG format holds sides up to 65,535.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return QuorvelEngineError::message("a JPEG cannot hold a " + std::to_string(image.width) + "x" +
                                       std::to_string(image.height) + " image");
  }
  JpegCompressor compressor;
  if (auto started = compressor.start(image.width, image.height, Channels, quality); !started) {
    return std::move(started).error();
  }
  const std::size_t row_bytes = std::size_t{image.width} * Channels;
  const std::size_t rows_per_block = std::max<std::size_t>(1, kBytesPerStopCheck / row_bytes);
  std::vector<JSAMPROW> rows(std::min<std::size_t>(rows_per_block, image.height));
  if (auto written = for_each_checked_block(
          image.height, rows_per_block,
          [&](std::size_t first, std::size_t end) {
            for (std::size_t row = first; row < end; ++row) {
              // libjpeg only reads the rows it is handed.
              rows[row - first] =
                  const_cast<JSAMPROW>(image.pixels.data() + image.offset(0, static_cast<std::uint32_t>(row)));
            }
            return compressor.write(std::span(rows).first(end - first));
          });
      !written) {
    return std::move(written).error();
  }
  return compressor.finish();
}

template Result<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality);
template Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace quorvel::image
