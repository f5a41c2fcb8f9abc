// The EXIF orientation of a JPEG, read by our own scan of its markers: a JPEG
// that would need rotating is decoded on the host, which keeps the pixels as
// stored (no image is ever rotated).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::decode {

// The value of the Orientation entry (tag 0x0112) of the first directory of
// the first APP1 segment that carries the "Exif\0\0" signature, or none. Other
// APP1 segments are stepped over; a TIFF header starting "II" is
// little-endian, anything else big-endian. Never fails: bytes that are not a
// JPEG, or a segment or entry running past the end, give none.
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::decode
