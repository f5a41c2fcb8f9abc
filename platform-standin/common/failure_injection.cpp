/*
 * Walks the comma-separated items of an environment variable and returns the text after the colon
 * of the first item whose name equals the entry point.
 */
#include "failure_injection.h"

#include <cstdlib>

namespace quorvel_standin {

std::optional<std::string> injected_failure(const char* variable, std::string_view entry_point) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t colon = item.find(':');
    // Without a colon, find returns npos and substr takes the whole item as the name.
    if (item.substr(0, colon) != entry_point) continue;
    return colon == std::string_view::npos ? std::string() : std::string(item.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace quorvel_standin
