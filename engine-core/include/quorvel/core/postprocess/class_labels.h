// Class ids and their labels, shared by every output decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvel::postprocess {

// labels[class_id], or "unknown_{class_id}" when the labels are fewer.
std::string label_for_id(std::span<const std::string> labels, std::uint32_t class_id);

// A class value already known to be finite and >= 0 as a class id: truncated
// toward zero, saturating at the largest 32-bit id.
std::uint32_t class_value_to_id(float class_value);

}  // namespace quorvel::postprocess
