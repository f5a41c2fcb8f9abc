// The embedded label font (DejaVu Sans), parsed with FreeType at its first use
// and shared by every thread for the rest of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvel/lifetime/fork_held_mutex.h"

namespace quorvel::viz {

// Vertical metrics from the font's header, in font units.
struct FontMetrics {
  std::int32_t units_per_em = 0;
  std::int32_t ascender = 0;
  std::int32_t descender = 0;

  friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// A rasterised glyph: the coverage (0 to 255, the share of each pixel's area
// inside the outline) of its pixel bounding box, whose top-left pixel is
// (left, top) in image coordinates (y down).
struct GlyphCoverage {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> coverage;  // rows × width, row-major
};

class LabelFont {
 public:
  // Label text is this many pixels from ascender to descender.
  static constexpr float kLabelExtentPixels = 14.0F;

  // The process-wide font, parsed at the first call; concurrent first callers
  // wait for it. Throws std::logic_error naming the font when the embedded
  // data cannot be parsed, a defect of the build and never of any input.
  static const LabelFont& instance();

  ~LabelFont();
  LabelFont(const LabelFont&) = delete;
  LabelFont& operator=(const LabelFont&) = delete;

  FontMetrics metrics() const { return metrics_; }
  // Pixels per font unit on both axes: 14 / (ascender - descender).
  float scale() const { return scale_; }
  // The ascender in pixels.
  float ascent() const { return static_cast<float>(metrics_.ascender) * scale_; }

  // The glyph of `code_point` (glyph 0 when the font has none): its advance
  // width in font units, and its unhinted coverage with the origin at
  // (pen_x, baseline_y) in image pixels; no coverage when it has no outline.
  std::int32_t advance_units(char32_t code_point) const;
  std::optional<GlyphCoverage> rasterize(char32_t code_point, float pen_x, float baseline_y) const;

 private:
  struct FreeType;
  explicit LabelFont(std::unique_ptr<FreeType> freetype);

  std::unique_ptr<FreeType> freetype_;
  FontMetrics metrics_;
  float scale_;
  // A FreeType face keeps one glyph slot: loading and rendering mutate it.
  // Held while a glyph is loaded and drawn, which waits for nothing else, so
  // a forked child never finds it held.
  mutable ForkHeldMutex face_mutex_;
};

}  // namespace quorvel::viz
