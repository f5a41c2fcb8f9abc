// libjpeg's decompressor over encoded bytes in memory, the one JPEG decode of
// the host roads. Its steps run in a libjpeg error trap (libjpeg_error_trap.h).
// The progress monitor,
// called at every scan and row of blocks the library reads, refuses a JPEG of
// more than kJpegScanLimit scans (libjpeg-turbo's documented defence against
// scan bombs) and stops the decode when the thread's stop scope asks.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "libjpeg_error_trap.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

class JpegDecompressor {
 public:
  // Borrows `bytes`, which must outlive the decompressor.
  explicit JpegDecompressor(std::span<const std::uint8_t> bytes);
  ~JpegDecompressor();
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

  // Reads the markers up to the first scan. Errors: libjpeg's text ("Not a
  // JPEG file: starts with 0x89 0x50"), "the JPEG data holds no image" for
  // tables without a frame.
  Result<void> read_header();

  // After read_header: the picture's size.
  std::uint32_t width() const { return info_.image_width; }
  std::uint32_t height() const { return info_.image_height; }

  // After read_header: nothing when libjpeg converts the JPEG's colour space
  // to RGB, else its text, "Unsupported color conversion request" (CMYK,
  // YCCK, a component count of no colour space).
  Result<void> check_rgb_conversion();

  // After read_header: what a decode makes libjpeg hold beside the picture:
  // every coefficient of a JPEG of several scans (progressive, or one
  // component a scan) and its working rows.
  std::uint64_t library_bytes();

  // After read_header: libjpeg's memory manager holds at most `bytes` (its
  // large arrays past them fail the decode, as it has no backing store).
  void limit_library_memory(std::uint64_t bytes);

  // Decodes into `pixels`, rows of width × `channels` bytes (3: RGB, 4: RGBA
  // with the largest alpha), with the accurate integer DCT and smooth chroma
  // upsampling. `pixels` comes empty with room for the picture reserved and
  // grows by each row as the row is decoded: no pass fills it beforehand. A JPEG cut short is filled in, as libjpeg
  // does; warnings stop nothing. Errors: libjpeg's text; "the JPEG has more scans than the limit of 500";
  // stopped_error() when the stop scope asks. Throws AllocationFailure naming `held_bytes`, the decode's count, when
  // libjpeg cannot allocate.
  Result<void> decode_into(std::vector<std::uint8_t>& pixels, std::uint32_t channels, std::uint64_t held_bytes);

 private:
  // Why a step ended before its end.
  enum class Ending : std::uint8_t { LibraryError, TooManyScans, Stopped, Threw };

  static void monitor_progress(j_common_ptr common);
  [[noreturn]] void end_step(Ending ending);
  // What the progress monitor ends the step with, if anything; never throws.
  bool progress_asks_to_end(Ending& ending) noexcept;

  // The error of the step that ended early. Throws AllocationFailure naming
  // `held_bytes` (std::bad_alloc before they are known) when libjpeg ran out
  // of memory, and rethrows what the stop scope threw.
  QuorvelEngineError ending_error(std::optional<std::uint64_t> held_bytes) const;

  std::span<const std::uint8_t> bytes_;
  jpeg_decompress_struct info_{};
  LibjpegErrorTrap errors_;
  jpeg_progress_mgr progress_{};
  Ending ending_ = Ending::LibraryError;
  std::exception_ptr thrown_;
};

}  // namespace quorvel::image
