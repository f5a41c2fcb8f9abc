/*
 * Opens the embedded font once and serves glyph widths and coverage bitmaps from it. The
 * constructor fixes one size for the face, and later calls rely on it staying unchanged. Both
 * glyph calls lock the face, since they share its state, and results are copied out so that
 * nothing returned points into FreeType.
 */
#include "viz/label_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <cmath>
#include <stdexcept>
#include <string>

#include "quorvel/lifetime/immortal.h"
#include "viz/embedded_font_data.h"

namespace quorvel::viz {
namespace {

[[noreturn]] void build_defect(const std::string& what) {
  throw std::logic_error("the embedded label font DejaVu Sans cannot be used (" + what +
                         "): the module was built with a broken font file, a build defect");
}

struct LibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// 26.6 fixed point, as FreeType positions outlines.
FT_Pos to_26_6(float pixels) { return static_cast<FT_Pos>(std::lround(pixels * 64.0F)); }

}  // namespace

// The face comes after its library, so it is released first.
struct LabelFont::FreeType {
  std::unique_ptr<FT_LibraryRec_, LibraryDeleter> library;
  std::unique_ptr<FT_FaceRec_, FaceDeleter> face;
};

const LabelFont& LabelFont::instance() {
  static const Immortal<LabelFont> font(kBuiltBy, [] {
    auto freetype = std::make_unique<FreeType>();
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) build_defect("FreeType could not start");
    // Ownership is taken at once, so a throw further down still releases the library.
    freetype->library.reset(library);
    const std::span<const std::uint8_t> data = embedded_font_data();
    FT_Face face = nullptr;
    // FreeType reads from these bytes without copying them, so they must stay in place as long as
    // the face is used.
    if (FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), 0, &face) != 0) {
      build_defect("not a readable TrueType file");
    }
    freetype->face.reset(face);
    // The constructor divides by ascender minus descender, which this check keeps above zero.
    if (!FT_IS_SCALABLE(face) || face->ascender <= face->descender) build_defect("no usable outline metrics");
    return LabelFont(std::move(freetype));
  });
  return *font;
}

// The initialisers depend on one another: the metrics read the face and the scale reads the
// metrics, so the members must stay declared in this order.
LabelFont::LabelFont(std::unique_ptr<FreeType> freetype)
    : freetype_(std::move(freetype)),
      metrics_{freetype_->face->units_per_EM, freetype_->face->ascender, freetype_->face->descender},
      scale_(kLabelExtentPixels / static_cast<float>(metrics_.ascender - metrics_.descender)) {
  // The scale set directly (FT_Set_Char_Size would round it to whole
  // pixels per em): font units to 26.6 pixels, as 16.16.
  const auto scale_16_16 = static_cast<FT_Long>(std::lround(static_cast<double>(scale_) * 64.0 * 65536.0));
  FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_SCALES, scale_16_16, scale_16_16, 0, 0};
  if (FT_Request_Size(freetype_->face.get(), &request) != 0) build_defect("the label size was refused");
}

LabelFont::~LabelFont() = default;

std::int32_t LabelFont::advance_units(char32_t code_point) const {
  const std::lock_guard lock(face_mutex_);
  FT_Face face = freetype_->face.get();
  FT_Fixed advance = 0;
  // Without scaling the advance comes back in font units, and the caller multiplies by scale(). A
  // failed lookup counts as zero width.
  if (FT_Get_Advance(face, FT_Get_Char_Index(face, code_point), FT_LOAD_NO_SCALE, &advance) != 0) return 0;
  return static_cast<std::int32_t>(advance);
}

// Returns nothing for a glyph without contours, such as a space, and also when FreeType fails, so
// callers must move the pen by advance_units() in either case.
std::optional<GlyphCoverage> LabelFont::rasterize(char32_t code_point, float pen_x, float baseline_y) const {
  const std::lock_guard lock(face_mutex_);
  FT_Face face = freetype_->face.get();
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code_point), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
    return std::nullopt;
  }
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return std::nullopt;

  // Whole pixels move the bitmap; the fraction moves the outline (y up in FreeType).
  const float whole_x = std::floor(pen_x);
  const float whole_y = std::floor(baseline_y);
  // A pen at 10.25 puts the bitmap at column 10 and shifts the outline by 16/64. The shift has to
  // precede rendering, which turns the outline into pixels.
  FT_Outline_Translate(&slot->outline, to_26_6(pen_x - whole_x), -to_26_6(baseline_y - whole_y));
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;

  const FT_Bitmap& bitmap = slot->bitmap;
  // bitmap_top counts upwards from the baseline, hence the subtraction: baseline row 20 and a top
  // of 9 start the glyph at row 11.
  GlyphCoverage glyph{static_cast<std::int64_t>(whole_x) + slot->bitmap_left,
                      static_cast<std::int64_t>(whole_y) - slot->bitmap_top,
                      bitmap.width,
                      bitmap.rows,
                      {}};
  glyph.coverage.reserve(std::size_t{bitmap.width} * bitmap.rows);
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    // Rows are pitch bytes apart, which may be more than the width, so they are copied singly to
    // pack them. The slot's buffer is reused by the next glyph, which is why this happens under
    // the lock.
    const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
    glyph.coverage.insert(glyph.coverage.end(), line, line + bitmap.width);
  }
  return glyph;
}

}  // namespace quorvel::viz
