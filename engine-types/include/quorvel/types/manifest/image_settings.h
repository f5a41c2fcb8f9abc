// The image preprocessing settings of a manifest: tensor layout, pixel
// normalisation, channel order, resize filter and the resize-crop settings.
#pragma once

#include <array>
#include <cstdint>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

// Ties the image preprocessing choices of a manifest to their exact text and holds the resize-crop
// settings. Each enumeration has an EnumSpellings table that the lookups in enum_spellings.h scan
// from front to back, in both directions. A new enumerator therefore needs its own entry: without
// one, enum_entry stops at its assert or, with asserts disabled, returns the first entry.
enum class Layout : std::uint8_t { Nchw, Nhwc };
enum class Normalization : std::uint8_t { Unit, Imagenet, None };
enum class ChannelOrder : std::uint8_t { Rgb, Bgr };
enum class Interpolation : std::uint8_t { Nearest, Bilinear, Bicubic, Lanczos, Cv2Bilinear };
enum class ResizeMode : std::uint8_t { Exact, ShorterSide };

template <>
struct EnumSpellings<Layout> {
  static constexpr std::array<EnumEntry<Layout>, 2> entries{{
      {Layout::Nchw, "nchw", "Nchw"},
      {Layout::Nhwc, "nhwc", "Nhwc"},
  }};
};

template <>
struct EnumSpellings<Normalization> {
  static constexpr std::array<EnumEntry<Normalization>, 3> entries{{
      {Normalization::Unit, "unit", "Unit"},
      {Normalization::Imagenet, "imagenet", "Imagenet"},
      {Normalization::None, "none", "None"},
  }};
};

template <>
struct EnumSpellings<ChannelOrder> {
  static constexpr std::array<EnumEntry<ChannelOrder>, 2> entries{{
      {ChannelOrder::Rgb, "rgb", "Rgb"},
      {ChannelOrder::Bgr, "bgr", "Bgr"},
  }};
};

template <>
struct EnumSpellings<Interpolation> {
  // The count must match the entries: too small does not compile, while too large adds a
  // value-initialised entry, Nearest with an empty spelling, which from_spelling would match
  // against empty text.
  static constexpr std::array<EnumEntry<Interpolation>, 5> entries{{
      {Interpolation::Nearest, "nearest", "Nearest"},
      {Interpolation::Bilinear, "bilinear", "Bilinear"},
      {Interpolation::Bicubic, "bicubic", "Bicubic"},
      {Interpolation::Lanczos, "lanczos", "Lanczos"},
      {Interpolation::Cv2Bilinear, "cv2_bilinear", "Cv2Bilinear"},
  }};
};

template <>
struct EnumSpellings<ResizeMode> {
  static constexpr std::array<EnumEntry<ResizeMode>, 2> entries{{
      {ResizeMode::Exact, "exact", "Exact"},
      {ResizeMode::ShorterSide, "shorter_side", "ShorterSide"},
  }};
};

// The settings of "resize_crop".
struct ResizeCropConfig {
  // Resize target [width, height]; under ShorterSide only the first counts,
  // as the length of the shorter side.
  UnsignedPair resize_size{};
  bool pre_crop_square = false;
  ResizeMode resize_mode = ResizeMode::Exact;
  bool center_crop = false;

  // Compares every member, even one the mode does not use: two ShorterSide configs with
  // resize_size [256, 0] and [256, 256] are unequal.
  friend bool operator==(const ResizeCropConfig&, const ResizeCropConfig&) = default;
};

}  // namespace quorvel
