/*
 * Finds the orientation value in a JPEG's Exif data without decoding the picture. It walks the
 * marker segments from the start of the file to the first Exif segment, then searches the first
 * TIFF directory inside for the orientation tag. Missing, truncated or malformed data gives
 * nullopt, and the value found is returned as stored, with no check of its range.
 */
#include "quorvel/gpu/decode/exif_orientation.h"

#include <algorithm>
#include <array>

namespace quorvel::decode {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::size_t kDirectoryEntryBytes = 12;
constexpr std::array<std::uint8_t, 6> kExifSignature{'E', 'x', 'i', 'f', 0, 0};

// Reads the TIFF data of an Exif segment, in the byte order its header names.
class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> bytes, bool little_endian) : bytes_(bytes), little_endian_(little_endian) {}

  // Positions are 64-bit because they are built from a 32-bit offset in the file: the sum cannot
  // wrap and pass for a small one. u16 and u32 check nothing themselves, so a range has to be
  // tested before it is read.
  bool has(std::uint64_t position, std::uint64_t count) const { return position + count <= bytes_.size(); }

  std::uint16_t u16(std::size_t position) const {
    const std::uint16_t first = bytes_[position];
    const std::uint16_t second = bytes_[position + 1];
    // The bytes 12 01 read in little-endian order and 01 12 in big-endian order both give 0x0112.
    return little_endian_ ? static_cast<std::uint16_t>(first | second << 8)
                          : static_cast<std::uint16_t>(first << 8 | second);
  }

  std::uint32_t u32(std::size_t position) const {
    const std::uint32_t high = u16(little_endian_ ? position + 2 : position);
    const std::uint32_t low = u16(little_endian_ ? position : position + 2);
    return high << 16 | low;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool little_endian_;
};

// The orientation in the Exif segment whose marker is at `marker`.
std::optional<std::uint16_t> examine_exif(std::span<const std::uint8_t> bytes, std::size_t marker) {
  // Skips the marker (2 bytes), the segment length (2) and the Exif signature (6).
  const std::uint64_t tiff = marker + 10;
  if (tiff + 8 > bytes.size()) return std::nullopt;
  const TiffReader reader(bytes, bytes[tiff] == 'I' && bytes[tiff + 1] == 'I');
  // The offset counts from the TIFF header, not from the file: with the marker at 2 the header is
  // at 12, and an offset of 8 puts the directory at 20, its first entry at 22 and the second at
  // 34.
  const std::uint64_t directory = tiff + reader.u32(tiff + 4);
  if (!reader.has(directory, 2)) return std::nullopt;
  const std::uint16_t entry_count = reader.u16(directory);
  for (std::uint64_t index = 0; index < entry_count; ++index) {
    const std::uint64_t entry = directory + 2 + index * kDirectoryEntryBytes;
    if (!reader.has(entry, 4)) return std::nullopt;
    if (reader.u16(entry) != kOrientationTag) continue;
    if (!reader.has(entry, 10)) return std::nullopt;
    // An entry is tag (2 bytes), type (2), count (4) and value (4); a 16-bit value sits in the
    // first two bytes of the value field.
    return reader.u16(entry + 8);
  }
  return std::nullopt;
}

bool is_exif_segment(std::span<const std::uint8_t> bytes, std::size_t marker, std::uint8_t kind, std::size_t length) {
  // The length counts its own two bytes, so 8 is the least that holds the six signature bytes. As
  // the caller has checked that the segment lies within the file, the subspan below stays in
  // bounds.
  if (kind != 0xE1 || length < 8) return false;
  const auto signature = bytes.subspan(marker + 4, kExifSignature.size());
  return std::equal(signature.begin(), signature.end(), kExifSignature.begin());
}

}  // namespace

std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t position = 2;
  while (position + 4 <= bytes.size()) {
    if (bytes[position] != 0xFF) return std::nullopt;
    const std::uint8_t kind = bytes[position + 1];
    // These markers (restarts, start and end of image) stand alone, with no length field to skip.
    if (kind >= 0xD0 && kind <= 0xD9) {
      position += 2;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(bytes[position + 2]) << 8 | bytes[position + 3];
    if (length < 2 || position + 2 + length > bytes.size()) return std::nullopt;
    if (is_exif_segment(bytes, position, kind, length)) return examine_exif(bytes, position);
    // The length leaves out the two marker bytes: a segment at 2 with length 16 ends where the
    // next marker starts, at 20.
    position += 2 + length;
  }
  return std::nullopt;
}

}  // namespace quorvel::decode
