/*
 * Decodes UTF-8 one code point at a time. first_code_point does the checking, and the loops over
 * whole texts advance by the length it reports, which is at least 1 even for a bad sequence, so
 * they end. They differ in what a bad sequence does: fail the check, be described with its index,
 * or become U+FFFD.
 */
#include "quorvel/types/utf8.h"

#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {

// The text must hold at least one byte, since the lead is read without a size check.
DecodedCodePoint first_code_point(std::string_view bytes) {
  const auto byte_at = [&](std::size_t idx) { return static_cast<unsigned char>(bytes[idx]); };
  const unsigned char lead = byte_at(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The second byte's range narrows after E0, ED, F0 and F4, which shuts out overlong forms,
  // surrogates and values above U+10FFFF.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t idx = 1; idx < length; ++idx) {
    // The text ended inside a sequence that was good so far: E2 84 alone gives length 2 and the
    // truncated flag.
    if (idx >= bytes.size()) return {0, idx, false, true};
    const unsigned char next = byte_at(idx);
    const unsigned char low = idx == 1 ? second_min : 0x80;
    const unsigned char high = idx == 1 ? second_max : 0xBF;
    if (next < low || next > high) return {0, idx, false};
    // Each further byte adds six bits: E2 84 AA goes from 2 to 0x84 to 0x212A.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length, true};
}

DecodedCodePoint last_code_point(std::string_view text) {
  // The text must not be empty, or the subtraction wraps around.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return first_code_point(text.substr(start));
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    if (!next.valid) return false;
    bytes.remove_prefix(next.length);
  }
  return true;
}

Result<std::optional<std::string>> utf8_error_description(std::string_view bytes) {
  std::size_t index = 0;
  // Zero makes the first pass ask at once; later asks come about every kItemsPerStopCheck bytes.
  std::size_t next_ask = 0;
  while (index < bytes.size()) {
    if (index >= next_ask) {
      if (stop_requested()) return stopped_error();
      next_ask = index + kItemsPerStopCheck;
    }
    const DecodedCodePoint next = first_code_point(bytes.substr(index));
    if (!next.valid) {
      const std::string from_index = " from index " + std::to_string(index);
      if (next.truncated) return "incomplete utf-8 byte sequence" + from_index;
      return "invalid utf-8 sequence of " + std::to_string(next.length) + " bytes" + from_index;
    }
    index += next.length;
  }
  return std::optional<std::string>();
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    if (next.valid) {
      out.append(bytes.substr(0, next.length));
    } else {
      // The replacement takes three bytes, so the output can outgrow the reserve.
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(next.length);
  }
  return out;
}

std::u32string code_points(std::string_view bytes) {
  std::u32string decoded;
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    decoded += next.valid ? next.code_point : U'\uFFFD';
    bytes.remove_prefix(next.length);
  }
  return decoded;
}

}  // namespace quorvel
