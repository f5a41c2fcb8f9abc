/*
 * Turns class ids into label texts, numbering those past the end of the list, and float class
 * values into ids by saturating conversion.
 */
#include "quorvel/core/postprocess/class_labels.h"

#include "quorvel/types/saturating.h"

namespace quorvel::postprocess {

std::string label_for_id(std::span<const std::string> labels, std::uint32_t class_id) {
  if (class_id < labels.size()) return labels[class_id];
  return "unknown_" + std::to_string(class_id);
}

std::uint32_t class_value_to_id(float class_value) { return saturating_cast<std::uint32_t>(class_value); }

}  // namespace quorvel::postprocess
