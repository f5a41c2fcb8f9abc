/*
 * Spells input shape profiles in two forms: a compact list for the TensorRT provider's options and
 * a JSON object for the cache key.
 */
#include "quorvel/gpu/trt/profile_shapes.h"

#include "quorvel/types/json_text.h"

namespace quorvel::trt {
namespace {

// Dimensions 1, 3 and 224 with 'x' give "1x3x224"; an empty list gives an empty text.
template <class Separator>
std::string joined_dimensions(const std::vector<std::int64_t>& dimensions, Separator separator) {
  std::string text;
  for (std::size_t index = 0; index < dimensions.size(); ++index) {
    if (index > 0) text += separator;
    text += std::to_string(dimensions[index]);
  }
  return text;
}

// An absent profile becomes null and an empty one {}, so the two lead to different cache keys.
std::string profile_json(const std::optional<TrtShapeProfile>& profile) {
  if (!profile) return "null";
  std::string json = "{";
  bool first = true;
  for (const auto& [input, dimensions] : *profile) {
    if (!first) json += ',';
    first = false;
    json += json_string(input) + ":[" + joined_dimensions(dimensions, ',') + "]";
  }
  return json + "}";
}

}  // namespace

// Input a of 1 by 3 and input b of 2 give "a:1x3,b:2". Absent and empty profiles both give
// nothing.
std::optional<std::string> format_profile_shapes(const std::optional<TrtShapeProfile>& profile) {
  if (!profile || profile->empty()) return std::nullopt;
  std::string text;
  for (const auto& [input, dimensions] : *profile) {
    // The first entry leaves at least its colon behind, so a non-empty text reliably means that a
    // comma is due.
    if (!text.empty()) text += ',';
    text += input + ":" + joined_dimensions(dimensions, 'x');
  }
  return text;
}

std::string profile_shapes_json(const std::optional<TrtShapeProfile>& min, const std::optional<TrtShapeProfile>& opt,
                                const std::optional<TrtShapeProfile>& max) {
  return "{\"min\":" + profile_json(min) + ",\"opt\":" + profile_json(opt) + ",\"max\":" + profile_json(max) + "}";
}

}  // namespace quorvel::trt
