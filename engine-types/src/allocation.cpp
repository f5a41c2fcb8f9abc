#include "quorvel/types/allocation.h"

#include <string>

namespace quorvel {

QuorvelEngineError out_of_memory(std::optional<std::string_view> subject, std::optional<std::uint64_t> bytes) {
  std::string text = "out of memory";
  if (subject) text += " working on " + std::string(*subject);
  text += bytes ? ": " + std::to_string(*bytes) + " bytes could not be allocated" : ": an allocation failed";
  return QuorvelEngineError::message(std::move(text));
}

}  // namespace quorvel
