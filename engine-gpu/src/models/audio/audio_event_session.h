// The load-time check of a time-frequency event detector's session: a "spec"
// input [1, 1, H, W] and float outputs "detection_probs" [1, 1, H, W],
// "size_preds" [1, 2, H, W] and "class_probs" [1, C, H, W], any dimension -1.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quorvel/gpu/models/image_session.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_event {

// The outputs a run asks for, in this order.
inline constexpr std::array<const char*, 3> kOutputNames = {"detection_probs", "size_preds", "class_probs"};

// Every failure is "Model '{}' output shape {} does not match expected
// postprocessing method 'tf_event_peaks'." with the fault: "inputs [{}]" for
// any input list but "spec" alone, "{} outputs" for a count other than three,
// "missing output '{}'", "{} has dtype {}" or "{} {}" (name and declared dims).
Result<void> validate_session(const models::SessionDeclarations& declared, const std::string& model_id,
                              std::uint64_t height, std::uint64_t width, std::uint64_t classes);

}  // namespace quorvel::audio_event
