#include "quorvel/core/image/jpeg_completeness.h"

#include <cstring>
#include <optional>
#include <string>

#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/path_text.h"

namespace quorvel::image {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

// Markers that stand alone, without a length: TEM and the restart markers.
bool is_standalone(std::uint8_t kind) { return kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7); }

// The position of the marker that ends the entropy-coded data starting at
// `position`, or none when the data runs to the end. Inside a scan 0xFF is
// followed by a stuffed 0x00, a restart marker or more 0xFF fill. This is
// also how libjpeg finds the next marker after a segment: it passes over
// any other bytes, stuffed zeros, fill and standalone markers.
std::optional<std::size_t> end_of_scan(std::span<const std::uint8_t> bytes, std::size_t position) {
  while (position + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + position, kMarkerPrefix, bytes.size() - 1 - position);
    if (found == nullptr) break;
    position = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
    const std::uint8_t next = bytes[position + 1];
    if (next != 0x00 && next != kMarkerPrefix && !is_standalone(next)) return position;
    ++position;
  }
  return std::nullopt;
}

}  // namespace

bool jpeg_ends_early(std::span<const std::uint8_t> bytes) {
  if (sniff_format(bytes) != ImageFormat::Jpeg) return false;
  // The decoder fills in what is missing once the coded data of a scan
  // began, when the data ends in it or between the segments after it. Data
  // cut before any scan has no picture to fill in, and a segment cut inside
  // its header cannot be read: both fail to decode.
  bool scan_began = false;
  std::size_t position = 2;
  while (position + 2 <= bytes.size()) {
    if (bytes[position] != kMarkerPrefix) return false;
    const std::uint8_t kind = bytes[position + 1];
    if (kind == kMarkerPrefix) {
      ++position;  // fill byte before a marker
      continue;
    }
    if (kind == kEndOfImage) return false;
    if (is_standalone(kind)) {
      position += 2;
      continue;
    }
    if (position + 4 > bytes.size()) return false;
    const std::size_t length = std::size_t{bytes[position + 2]} << 8 | bytes[position + 3];
    if (length < 2) return false;
    position += 2 + length;
    if (position > bytes.size()) return false;
    if (kind != kStartOfScan) continue;
    scan_began = true;
    const std::optional<std::size_t> marker = end_of_scan(bytes, position);
    if (!marker) return true;
    position = *marker;
  }
  return scan_began;
}

int count_jpeg_scans(std::span<const std::uint8_t> bytes, int most) {
  int scans = 0;
  std::size_t position = 2;  // after the start-of-image marker
  while (scans <= most) {
    const std::optional<std::size_t> marker = end_of_scan(bytes, position);
    if (!marker || bytes[*marker + 1] == kEndOfImage || *marker + 4 > bytes.size()) break;
    if (bytes[*marker + 1] == kStartOfScan) ++scans;
    // Past the segment; a scan's coded data is passed over by the next search.
    position = *marker + 2 + (std::size_t{bytes[*marker + 2]} << 8 | bytes[*marker + 3]);
  }
  return scans;
}

QuorvelEngineError jpeg_scan_limit_error() {
  return QuorvelEngineError::image_decode("the JPEG has more scans than the limit of " +
                                          std::to_string(kJpegScanLimit));
}

Result<void> check_jpeg_scan_limit(std::span<const std::uint8_t> bytes) {
  if (count_jpeg_scans(bytes, kJpegScanLimit) > kJpegScanLimit) return jpeg_scan_limit_error();
  return ok();
}

void warn_if_jpeg_ends_early(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                             std::string_view log_target) {
  if (!jpeg_ends_early(bytes)) return;
  log_event(LogLevel::Warn, log_target,
            "JPEG file " + path_display(path) +
                " ends before its end-of-image marker: the decoder fills in the part that is missing");
}

}  // namespace quorvel::image
