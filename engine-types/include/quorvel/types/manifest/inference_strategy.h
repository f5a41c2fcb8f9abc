// InferenceStrategy (one pass, tiles or sliding time windows) and the
// precision of the model file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

// Describes how a model is run, as a variant with one settings struct per strategy, and separately
// names the precision of its file. The strategy's kind comes from the variant's index and its
// manifest text from that kind, so no separate tag has to be kept in step with the settings.
enum class Precision : std::uint8_t { Fp32, Fp16, Int8 };

template <>
struct EnumSpellings<Precision> {
  static constexpr std::array<EnumEntry<Precision>, 3> entries{{
      {Precision::Fp32, "fp32", "Fp32"},
      {Precision::Fp16, "fp16", "Fp16"},
      {Precision::Int8, "int8", "Int8"},
  }};
};

namespace strategy {

struct Single {
  friend bool operator==(Single, Single) = default;
};
struct Tiled {
  UnsignedPair tile_size{};
  // tile_refusal in size_bounds.h caps this at half the smaller tile side, so [1024, 768] allows
  // at most 384.
  std::uint32_t tile_overlap = 0;
  friend bool operator==(const Tiled&, const Tiled&) = default;
};
struct SlidingWindow {
  float segment_duration_s = 0.0f;
  float segment_stride_s = 0.0f;
  friend bool operator==(SlidingWindow, SlidingWindow) = default;
};

}  // namespace strategy

// Must keep the order of the variant in InferenceStrategy, since kind() casts the index: index 1
// becomes Tiled, spelt "tiled".
enum class StrategyKind : std::uint8_t { Single, Tiled, SlidingWindow };

template <>
struct EnumSpellings<StrategyKind> {
  static constexpr std::array<EnumEntry<StrategyKind>, 3> entries{{
      {StrategyKind::Single, "single", "Single"},
      {StrategyKind::Tiled, "tiled", "Tiled"},
      {StrategyKind::SlidingWindow, "sliding_window", "SlidingWindow"},
  }};
};

struct InferenceStrategy {
  std::variant<strategy::Single, strategy::Tiled, strategy::SlidingWindow> settings;

  StrategyKind kind() const { return static_cast<StrategyKind>(settings.index()); }
  // The qualified name is needed because this member hides the free function template.
  std::string_view spelling() const { return quorvel::spelling(kind()); }
  // One line, e.g. "Tiled { tile_size: [1024, 1024], tile_overlap: 128 }".
  std::string debug_form() const;

  friend bool operator==(const InferenceStrategy&, const InferenceStrategy&) = default;
};

}  // namespace quorvel
