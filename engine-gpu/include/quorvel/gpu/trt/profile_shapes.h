// The two texts made from a build's TensorRT shape profiles: the provider's
// option value and the JSON that enters the engine-cache key.
#pragma once

#include <optional>
#include <string>

#include "quorvel/types/manifest/trt_config.h"

namespace quorvel::trt {

// "a:2x4,b:1x3": each input in ascending name order, its dimensions joined by
// "x"; none for an absent or empty profile.
std::optional<std::string> format_profile_shapes(const std::optional<TrtShapeProfile>& profile);

// {"min":…,"opt":…,"max":…} written compactly, each the profile as an object
// of input name to dimension list, or null when unset.
std::string profile_shapes_json(const std::optional<TrtShapeProfile>& min, const std::optional<TrtShapeProfile>& opt,
                                const std::optional<TrtShapeProfile>& max);

}  // namespace quorvel::trt
