/*
 * Turns a path into text for people: path_display replaces malformed UTF-8, and path_debug adds
 * double quotes and escapes on top of that.
 */
#include "quorvel/types/path_text.h"

#include "quorvel/types/utf8.h"

namespace quorvel {

std::string path_display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string path_debug(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path_display(path)) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '\n': quoted += "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          const auto code = static_cast<unsigned char>(c);
          quoted += "\\u{";
          if (code >= 0x10) quoted += kHex[code >> 4];
          quoted += kHex[code & 0xf];
          quoted += '}';
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace quorvel
