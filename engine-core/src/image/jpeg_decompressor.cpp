#include "jpeg_decompressor.h"

#include <new>
#include <string>

#include "callback_stop.h"
#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/jpeg_completeness.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// The rows of samples libjpeg works on at once, in block rows of a component
// (its main buffer with the context rows of smooth upsampling) and in row
// groups of the picture (the upsampled rows before colour conversion).
constexpr std::uint64_t kWorkingBlockRows = 4;
constexpr std::uint64_t kWorkingRowGroups = 2;

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

JpegDecompressor::JpegDecompressor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  info_.err = errors_.manager();
  progress_.progress_monitor = monitor_progress;
  info_.client_data = this;
}

JpegDecompressor::~JpegDecompressor() { jpeg_destroy_decompress(&info_); }

void JpegDecompressor::monitor_progress(j_common_ptr common) {
  auto* self = static_cast<JpegDecompressor*>(common->client_data);
  Ending ending = Ending::LibraryError;
  if (self->progress_asks_to_end(ending)) self->end_step(ending);
}

bool JpegDecompressor::progress_asks_to_end(Ending& ending) noexcept {
  if (info_.input_scan_number > kJpegScanLimit) {
    ending = Ending::TooManyScans;
    return true;
  }
  if (!stop_requested_in_callback(thrown_)) return false;
  ending = thrown_ ? Ending::Threw : Ending::Stopped;
  return true;
}

void JpegDecompressor::end_step(Ending ending) {
  ending_ = ending;
  errors_.end_step();
}

QuorvelEngineError JpegDecompressor::ending_error(std::optional<std::uint64_t> held_bytes) const {
  switch (ending_) {
    case Ending::TooManyScans: return jpeg_scan_limit_error();
    case Ending::Stopped: return stopped_error();
    case Ending::Threw: std::rethrow_exception(thrown_);
    case Ending::LibraryError: break;
  }
  // Thrown like every failed allocation, for the caller's memory net.
  if (errors_.ran_out_of_memory()) {
    if (held_bytes) throw AllocationFailure(*held_bytes);
    throw std::bad_alloc();
  }
  return QuorvelEngineError::image_decode(errors_.message());
}

Result<void> JpegDecompressor::read_header() {
  int header = JPEG_HEADER_OK;
  const bool read = errors_.run([&] {
    jpeg_create_decompress(&info_);
    info_.client_data = this;
    info_.progress = &progress_;
    jpeg_mem_src(&info_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
    header = jpeg_read_header(&info_, FALSE);
  });
  if (!read) return ending_error(std::nullopt);
  // A tables-only stream parses without a frame.
  if (header != JPEG_HEADER_OK || info_.image_width == 0 || info_.image_height == 0) {
    return QuorvelEngineError::image_decode("the JPEG data holds no image");
  }
  return ok();
}

Result<void> JpegDecompressor::check_rgb_conversion() {
  // libjpeg converts to RGB from grey, RGB and YCbCr only (the colour space
  // it read from the header's markers and component count); it would refuse
  // any other as the decode starts, once the picture is allocated.
  const J_COLOR_SPACE space = info_.jpeg_color_space;
  if (space == JCS_GRAYSCALE || space == JCS_RGB || space == JCS_YCbCr) return ok();
  errors_.run([&] { ERREXIT(&info_, JERR_CONVERSION_NOTIMPL); });
  return ending_error(std::nullopt);
}

std::uint64_t JpegDecompressor::library_bytes() {
  const bool every_coefficient_held = jpeg_has_multiple_scans(&info_) != 0;
  std::uint64_t bytes = 0;
  for (int index = 0; index < info_.num_components; ++index) {
    const jpeg_component_info& component = info_.comp_info[index];
    const std::uint64_t block_columns = round_up(component.width_in_blocks, component.h_samp_factor);
    const std::uint64_t block_rows = round_up(component.height_in_blocks, component.v_samp_factor);
    if (every_coefficient_held) bytes += block_columns * block_rows * sizeof(JBLOCK);
    bytes += block_columns * DCTSIZE * component.v_samp_factor * DCTSIZE * kWorkingBlockRows;
  }
  const std::uint64_t group_width = round_up(info_.image_width, std::uint64_t{DCTSIZE} * info_.max_h_samp_factor);
  bytes += group_width * info_.max_v_samp_factor * DCTSIZE * static_cast<std::uint64_t>(info_.num_components) *
           kWorkingRowGroups;
  return bytes;
}

void JpegDecompressor::limit_library_memory(std::uint64_t bytes) {
  info_.mem->max_memory_to_use = static_cast<long>(bytes);
}

Result<void> JpegDecompressor::decode_into(std::vector<std::uint8_t>& pixels, std::uint32_t channels,
                                           std::uint64_t held_bytes) {
  info_.out_color_space = channels == 4 ? JCS_EXT_RGBA : JCS_EXT_RGB;
  info_.dct_method = JDCT_ISLOW;
  info_.do_fancy_upsampling = TRUE;
  const std::size_t row_bytes = std::size_t{info_.image_width} * channels;
  const bool decoded = errors_.run([&] {
    jpeg_start_decompress(&info_);
    while (info_.output_scanline < info_.output_height) {
      // Within the reserved room: grows without allocating.
      pixels.resize((std::size_t{info_.output_scanline} + 1) * row_bytes);
      JSAMPROW row = pixels.data() + info_.output_scanline * row_bytes;
      jpeg_read_scanlines(&info_, &row, 1);
    }
    jpeg_finish_decompress(&info_);
  });
  if (!decoded) return ending_error(held_bytes);
  return ok();
}

}  // namespace quorvel::image
