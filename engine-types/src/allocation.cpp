#include "quorvel/types/allocation.h"

#include <string>

namespace quorvel {

QuorvelEngineError out_of_memory(std::optional<std::string_view> subject, std::optional<std::uint64_t> bytes) {
  std::string text = subject ? std::string(*subject) + ": " : std::string();
  text += "out of memory: ";
  text += bytes ? std::to_string(*bytes) : "an unknown number of";
  text += " bytes could not be allocated";
  return QuorvelEngineError::message(std::move(text));
}

}  // namespace quorvel
