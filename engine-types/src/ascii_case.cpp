/*
 * Lowers A to Z byte by byte; the bytes of multi-byte UTF-8 characters are outside that range.
 */
#include "quorvel/types/ascii_case.h"

namespace quorvel {

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace quorvel
