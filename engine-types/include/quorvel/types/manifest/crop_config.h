// CropConfig: how an image classifier's crops are cut around detections and
// how many are classified at once (the [crop] table).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/toml_schema_fwd.h"
#include "quorvel/types/result.h"

namespace quorvel {

enum class CropWindow : std::uint8_t { RoundClamp, TruncateExtent };

template <>
struct EnumSpellings<CropWindow> {
  static constexpr std::array<EnumEntry<CropWindow>, 2> entries{{
      {CropWindow::RoundClamp, "round_clamp", "RoundClamp"},
      {CropWindow::TruncateExtent, "truncate_extent", "TruncateExtent"},
  }};
};

struct CropConfig {
  CropWindow window = CropWindow::RoundClamp;
  std::uint32_t expand_pixels = 0;
  std::uint32_t batch_size = 1;  // 1 to 64

  friend bool operator==(const CropConfig&, const CropConfig&) = default;
};

// The [crop] table as read.
struct RawCrop {
  std::optional<std::string> window;
  std::optional<std::uint32_t> expand_pixels;
  std::optional<std::uint32_t> batch_size;

  friend bool operator==(const RawCrop&, const RawCrop&) = default;
};

// The window spelling, then the batch size range; fills the defaults.
// Fails with InvalidManifest.
Result<CropConfig> build_crop_config(const RawCrop& raw);

namespace toml_schema {
// "struct RawCrop": every key optional.
const RecordSchema<RawCrop>& raw_crop_schema();
}  // namespace toml_schema

}  // namespace quorvel
