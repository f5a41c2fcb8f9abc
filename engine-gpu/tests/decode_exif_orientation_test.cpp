// The EXIF orientation scan over hand-built JPEG marker sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/decode/exif_orientation.h"

namespace quorvel::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value, so a chain such as kStart + segment(...) + kEnd grows a copy
// and leaves the shared constants unchanged.
Bytes operator+(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes text(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// A marker segment: FF, the marker, the big-endian length (payload + 2), the payload.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  // The length counts its own two bytes but not FF and the marker: a 10-byte payload is written as
  // 00 0C. Two bytes hold at most 65535, so a payload must stay within 65533 bytes.
  const std::size_t length = payload.size() + 2;
  return Bytes{0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)} +
         payload;
}

// The defaults describe a well-formed little-endian block with orientation 6, and each case names
// only the fields it changes, in declaration order as designated initializers require.
struct TiffLayout {
  std::string byte_order = "II";  // "II" little-endian, anything else big-endian
  std::optional<std::uint16_t> orientation = 6;
  std::uint16_t claimed_entries = 0;  // 0: the number actually written
};

// "Exif\0\0" and a TIFF header with one directory: an ImageDescription entry,
// then the orientation entry when there is one.
Bytes exif_payload(const TiffLayout& layout) {
  const bool little = layout.byte_order == "II";
  const auto u16 = [little](std::uint16_t value) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    return little ? Bytes{low, high} : Bytes{high, low};
  };
  // The two halves swap as well as the bytes inside them: 8 becomes 08 00 00 00 in little-endian
  // and 00 00 00 08 in big-endian.
  const auto u32 = [&u16, little](std::uint32_t value) {
    const Bytes high = u16(static_cast<std::uint16_t>(value >> 16));
    const Bytes low = u16(static_cast<std::uint16_t>(value & 0xFFFF));
    return little ? low + high : high + low;
  };
  // A directory entry takes 12 bytes: tag, type 3 (SHORT), a count of one, then the value padded
  // to four bytes.
  const auto entry = [&](std::uint16_t tag, std::uint16_t value) {
    return u16(tag) + u16(3) + u32(1) + u16(value) + u16(0);
  };
  // With this entry in front, the scan has to step over a tag it does not want before it reaches
  // the orientation.
  Bytes entries = entry(0x010E, 0x0101);
  std::uint16_t count = 1;
  if (layout.orientation) {
    entries = entries + entry(0x0112, *layout.orientation);
    ++count;
  }
  // The claim replaces the count but adds no entries. With 9 claimed and no orientation, one
  // 12-byte entry follows a directory that announces nine.
  if (layout.claimed_entries != 0) count = layout.claimed_entries;
  // The zero bytes are appended as characters because a string built from a plain literal would
  // stop at the first one. Offset 8 is the size of the TIFF header (2 + 2 + 4), so the directory
  // starts right behind it.
  return text(std::string("Exif") + '\0' + '\0') + text(layout.byte_order) + u16(42) + u32(8) + u16(count) + entries;
}

const Bytes kStart{0xFF, 0xD8};
const Bytes kEnd{0xFF, 0xD9};
const Bytes kJfif = segment(0xE0, text(std::string("JFIF") + '\0' + "\x01\x01"));
// XMP shares the marker E1 with Exif, so the payload's opening bytes have to tell them apart.
const Bytes kXmp = segment(0xE1, text(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>"));

TEST(ExifOrientationTest, ReadsTheFirstExifSegmentInEitherByteOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint16_t> expected;
  };
  // Its case cuts off the last byte, which is padding after the orientation value. The value is
  // still there in full, yet the segment must be refused because its length reaches past the data.
  const Bytes truncated_exif = segment(0xE1, exif_payload({.orientation = 6}));
  // clang-format off
  const Case cases[] = {
      {"little-endian", kStart + segment(0xE1, exif_payload({})) + kEnd, 6},
      {"big-endian", kStart + segment(0xE1, exif_payload({.byte_order = "MM", .orientation = 3})) + kEnd, 3},
      {"unknown byte order read big-endian",
       kStart + segment(0xE1, exif_payload({.byte_order = "XX", .orientation = 8})), 8},
      {"orientation 1", kStart + segment(0xE1, exif_payload({.orientation = 1})), 1},
      {"after JFIF and a restart marker", kStart + kJfif + Bytes{0xFF, 0xD0} + segment(0xE1, exif_payload({})), 6},
      {"XMP first", kStart + kXmp + segment(0xE1, exif_payload({})), 6},
      {"only the first Exif segment counts",
       kStart + segment(0xE1, exif_payload({.orientation = 1})) + segment(0xE1, exif_payload({.orientation = 6})), 1},
      {"no orientation entry", kStart + segment(0xE1, exif_payload({.orientation = std::nullopt})) + kEnd,
       std::nullopt},
      {"entries running past the end",
       kStart + segment(0xE1, exif_payload({.orientation = std::nullopt, .claimed_entries = 9})), std::nullopt},
      {"segment longer than the data", kStart + Bytes(truncated_exif.begin(), truncated_exif.end() - 1),
       std::nullopt},
      {"not a marker where one is due", kStart + Bytes{0x00, 0x00, 0x00, 0x00} + segment(0xE1, exif_payload({})),
       std::nullopt},
      {"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, std::nullopt},
      {"shorter than six bytes", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    EXPECT_EQ(exif_orientation(test_case.bytes), test_case.expected) << test_case.name;
  }
}

}  // namespace
}  // namespace quorvel::decode
