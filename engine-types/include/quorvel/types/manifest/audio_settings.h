// The single-value enumerations of the audio front-ends and event decoder.
#pragma once

#include <array>
#include <cstdint>

#include "quorvel/types/manifest/enum_spellings.h"

namespace quorvel {

// Each of these enumerations has a single value, so a value-initialised one already holds it.
enum class AudioResampler : std::uint8_t { ScipyPoly };
enum class AudioTailPolicy : std::uint8_t { Drop };
enum class AudioEventAnchor : std::uint8_t { BottomLeft };

template <>
struct EnumSpellings<AudioResampler> {
  // The array size is written out, so a second enumerator needs both a new entry and a larger
  // count. The outer two braces open std::array and its inner array, the third the entry.
  static constexpr std::array<EnumEntry<AudioResampler>, 1> entries{
      {{AudioResampler::ScipyPoly, "scipy_poly", "ScipyPoly"}}};
};

template <>
struct EnumSpellings<AudioTailPolicy> {
  static constexpr std::array<EnumEntry<AudioTailPolicy>, 1> entries{{{AudioTailPolicy::Drop, "drop", "Drop"}}};
};

template <>
struct EnumSpellings<AudioEventAnchor> {
  static constexpr std::array<EnumEntry<AudioEventAnchor>, 1> entries{
      {{AudioEventAnchor::BottomLeft, "bottom_left", "BottomLeft"}}};
};

}  // namespace quorvel
