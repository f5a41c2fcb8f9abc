/*
 * Scanner is a small state machine over the bytes of a TOML text. run() tests the byte at the
 * current offset against the current context, then step() hands it to that context's rule, which
 * may switch context and consumes input through advance(). Only advance() moves the offset, so
 * line and column stay in step with it. ascii_masked works apart from the scanner, deciding from
 * lead and continuation bytes alone.
 */
#include "toml_ascii_scan.h"

namespace quorvel::toml_schema {
namespace {

// Plain covers keys, bare values and whitespace, and is the one context where a non-ASCII byte
// stops the scan.
enum class Context { Plain, Comment, BasicString, LiteralString, MultiLineBasic, MultiLineLiteral };

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }
bool is_control(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return (value < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || value == 0x7F;
}

std::size_t run_of(std::string_view text, std::size_t offset, char quote) {
  std::size_t count = 0;
  while (offset + count < text.size() && text[offset + count] == quote) ++count;
  return count;
}

// Walks the text byte by byte, keeping the line and code-point column.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<StrayCharacter> run() {
    while (offset_ < text_.size()) {
      const char byte = text_[offset_];
      if (is_control(byte) || (context_ == Context::Plain && !is_ascii(byte))) return stray();
      step(byte);
    }
    return std::nullopt;
  }

 private:
  void step(char byte) {
    switch (context_) {
      case Context::Plain: return step_plain(byte);
      case Context::Comment: return end_at_line_break(byte);
      case Context::BasicString: return step_single_line(byte, '"', true);
      case Context::LiteralString: return step_single_line(byte, '\'', false);
      case Context::MultiLineBasic: return step_multi_line(byte, '"', true);
      case Context::MultiLineLiteral: return step_multi_line(byte, '\'', false);
    }
  }

  void step_plain(char byte) {
    if (byte == '#') {
      context_ = Context::Comment;
    } else if (byte == '"' || byte == '\'') {
      // Two quotes are an empty single-line string: the first opens it, the second closes it on
      // the next step. Six are an empty multi-line string, three opening and three closing.
      const bool multi_line = run_of(text_, offset_, byte) >= 3;
      if (multi_line) {
        context_ = byte == '"' ? Context::MultiLineBasic : Context::MultiLineLiteral;
        return advance(3);
      }
      context_ = byte == '"' ? Context::BasicString : Context::LiteralString;
    }
    advance(1);
  }

  void end_at_line_break(char byte) {
    if (byte == '\n') context_ = Context::Plain;
    advance(1);
  }

  void step_single_line(char byte, char quote, bool escapes) {
    // The byte after a backslash is consumed with it, so an escaped quote does not close the
    // string. Literal strings have no escapes and pass false.
    if (escapes && byte == '\\') return advance(2);
    if (byte == quote) context_ = Context::Plain;
    end_at_line_break(byte);
  }

  void step_multi_line(char byte, char quote, bool escapes) {
    if (escapes && byte == '\\') return advance(2);
    if (byte != quote) return advance(1);
    // Up to two quotes may stand just before the closing three.
    const std::size_t quotes = run_of(text_, offset_, quote);
    if (quotes >= 3) {
      context_ = Context::Plain;
      // Of five quotes, two are text and three close the string. Of seven, five are consumed here
      // and the last two are read in Plain as a new string.
      return advance(quotes < 5 ? quotes : 5);
    }
    advance(quotes);
  }

  // Continuation bytes leave the column alone, so a two-byte character adds one. The bound on the
  // offset matters when a backslash is the last byte and two are asked for.
  void advance(std::size_t count) {
    for (; count > 0 && offset_ < text_.size(); --count, ++offset_) {
      const char byte = text_[offset_];
      if (byte == '\n') {
        ++line_;
        column_ = 1;
      } else if (!is_continuation(byte)) {
        ++column_;
      }
    }
  }

  // The returned bytes are a view into the scanned text, which must outlive the result.
  StrayCharacter stray() const {
    std::size_t end = offset_ + 1;
    while (end < text_.size() && end - offset_ < 4 && is_continuation(text_[end])) ++end;
    return {offset_, line_, column_, text_.substr(offset_, end - offset_)};
  }

  std::string_view text_;
  Context context_ = Context::Plain;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

}  // namespace

std::optional<StrayCharacter> first_non_ascii_outside_strings(std::string_view text) { return Scanner(text).run(); }

std::string ascii_masked(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                               : lead >= 0xE0                ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 1;
    // A sequence cut off by the end of the text fails here, before the loop could index past it;
    // its bytes are then copied one by one, as ASCII is.
    bool well_formed = length > 1 && offset + length <= text.size();
    for (std::size_t next = 1; well_formed && next < length; ++next) well_formed = is_continuation(text[offset + next]);
    if (well_formed) {
      masked += 'x';
      offset += length;
    } else {
      masked += text[offset];
      ++offset;
    }
  }
  return masked;
}

}  // namespace quorvel::toml_schema
