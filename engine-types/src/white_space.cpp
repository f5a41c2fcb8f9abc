/*
 * Strips white space, including non-ASCII kinds such as U+3000, from both ends of UTF-8 text, one
 * decoded code point at a time. The result is a view into the caller's bytes, so those must
 * outlive it.
 */
#include "quorvel/types/white_space.h"

#include "quorvel/types/utf8.h"

namespace quorvel {

bool is_white_space(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 || code_point == 0xA0 ||
         code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F || code_point == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const DecodedCodePoint first = first_code_point(text);
    // An invalid sequence at the front ends this loop and stays in the text.
    if (!first.valid || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    const DecodedCodePoint last = last_code_point(text);
    if (!last.valid || !is_white_space(last.code_point)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace quorvel
