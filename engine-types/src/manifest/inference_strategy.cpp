/*
 * Writes an inference strategy as debug text. debug_form visits the settings variant, and overload
 * resolution picks the matching settings_debug_form: a bare name for Single, a name with fields
 * for the other two. A new strategy needs its own overload here.
 */
#include "quorvel/types/manifest/inference_strategy.h"

#include "quorvel/types/manifest/debug_form.h"

namespace quorvel {
namespace {

std::string settings_debug_form(const strategy::Single&) { return "Single"; }

std::string settings_debug_form(const strategy::Tiled& tiled) {
  return DebugStruct("Tiled").field("tile_size", tiled.tile_size).field("tile_overlap", tiled.tile_overlap).finish();
}

std::string settings_debug_form(const strategy::SlidingWindow& window) {
  return DebugStruct("SlidingWindow")
      .field("segment_duration_s", window.segment_duration_s)
      .field("segment_stride_s", window.segment_stride_s)
      .finish();
}

}  // namespace

std::string InferenceStrategy::debug_form() const {
  return std::visit([](const auto& method) { return settings_debug_form(method); }, settings);
}

}  // namespace quorvel
