#include "toml_ascii_rewrite.h"

#include <cstddef>
#include <utility>

#include "quorvel/types/utf8.h"

namespace quorvel::toml_schema {
namespace {

// What a non-ASCII code point becomes where its value does not matter: in a
// comment, or in a literal string the TOML library refuses anyway.
constexpr std::string_view kStandIn = "x";

bool is_control(char32_t code_point) {
  return (code_point < 0x20 && code_point != '\t' && code_point != '\n' && code_point != '\r') || code_point == 0x7F;
}

bool is_hex_digit(char32_t code_point) {
  return (code_point >= '0' && code_point <= '9') || (code_point >= 'A' && code_point <= 'F') ||
         (code_point >= 'a' && code_point <= 'f');
}

std::string unicode_escape(char32_t code_point) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  const bool beyond_bmp = code_point > 0xFFFF;
  std::string escape = beyond_bmp ? "\\U" : "\\u";
  for (int shift = beyond_bmp ? 28 : 12; shift >= 0; shift -= 4) escape += kHexDigits[(code_point >> shift) & 0xF];
  return escape;
}

// Walks the text once, in the contexts TOML gives its characters (plain, comment,
// basic or literal string, each single- or multi-line), writing the rewrite.
// A string's extent follows the TOML library's reading: it starts at a quote
// outside strings and comments, three quotes open the multi-line form, and a
// single-line string ends at the line's end when not closed before.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  AsciiDocument run() && {
    while (going()) {
      switch (text_[offset_]) {
        case '#': comment(); break;
        case '"': basic_string(); break;
        case '\'': literal_string(); break;
        default: plain_character(); break;
      }
    }
    return {std::move(out_), stray_};
  }

 private:
  void plain_character() {
    const auto character = next_character();
    if (!character) return;
    if (character->code_point >= 0x80) return stop(StrayKind::OutsideStrings, *character);
    copy(*character);
  }

  void comment() {
    copy_ascii(1);
    while (going() && text_[offset_] != '\n') {
      const auto character = next_character();
      if (!character) return;
      emit(*character, kept_form(*character));
    }
  }

  void basic_string() {
    const bool multi_line = quote_run('"', offset_, 3) == 3;
    const std::string_view delimiter = text_.substr(offset_, multi_line ? 3 : 1);
    copy_ascii(delimiter.size());
    string_text('"', multi_line, delimiter, TextForm::Basic);
  }

  void literal_string() {
    const bool multi_line = quote_run('\'', offset_, 3) == 3;
    const std::size_t delimiter_length = multi_line ? 3 : 1;
    const bool as_basic = becomes_basic(offset_ + delimiter_length, multi_line);
    const std::string_view delimiter =
        as_basic ? std::string_view("\"\"\"", delimiter_length) : text_.substr(offset_, delimiter_length);
    replace_ascii(delimiter_length, delimiter);
    string_text('\'', multi_line, delimiter, as_basic ? TextForm::LiteralAsBasic : TextForm::Kept);
  }

  enum class TextForm { Basic, LiteralAsBasic, Kept };

  // A string's text after its opening delimiter, written in `form`, up to and
  // with the closing delimiter, written as `closing`.
  void string_text(char quote, bool multi_line, std::string_view closing, TextForm form) {
    while (going()) {
      const char byte = text_[offset_];
      if (byte == quote) {
        if (closes_at_quotes(quote, multi_line, closing)) return;
      } else if (byte == '\n' && !multi_line) {
        return;  // left open: the library refuses the line break
      } else if (byte == '\\' && form == TextForm::Basic) {
        escape_sequence();
      } else if (const auto character = next_character()) {
        if (form == TextForm::Kept) {
          emit(*character, kept_form(*character));
        } else {
          emit_in_basic_string(*character, form == TextForm::LiteralAsBasic);
        }
      }
    }
  }

  // A backslash and what it escapes: one ASCII character, after u or U up to
  // four or eight hex digits. The library refuses whatever else stands there
  // on its own, except non-ASCII, which it would have to classify.
  void escape_sequence() {
    copy_ascii(1);
    if (!going()) return;
    const auto escaped = next_character();
    if (!escaped) return;
    if (escaped->code_point >= 0x80) return stop(StrayKind::InEscape, *escaped);
    copy(*escaped);
    if (escaped->code_point != 'u' && escaped->code_point != 'U') return;
    const int digit_count = escaped->code_point == 'u' ? 4 : 8;
    for (int digit = 0; digit < digit_count && going(); ++digit) {
      const auto character = next_character();
      if (!character) return;
      if (character->code_point >= 0x80) return stop(StrayKind::InEscape, *character);
      if (!is_hex_digit(character->code_point)) return;
      copy(*character);
    }
  }

  // Whether the literal string whose text starts at `offset` holds non-ASCII
  // and is one the library accepts: closed, without control characters but
  // tabs and, in the multi-line form, line breaks (a carriage return only
  // before a line feed).
  bool becomes_basic(std::size_t offset, bool multi_line) const {
    bool non_ascii = false;
    for (; offset < text_.size(); ++offset) {
      const auto byte = static_cast<unsigned char>(text_[offset]);
      if (byte == '\'' && (!multi_line || quote_run('\'', offset, 3) == 3)) return non_ascii;
      if (byte >= 0x80) {
        non_ascii = true;
      } else if (byte == '\n' || byte == '\r') {
        const bool line_feed_follows = byte == '\n' || text_.substr(offset + 1, 1) == "\n";
        if (!multi_line || !line_feed_follows) return false;
      } else if (is_control(byte)) {
        return false;
      }
    }
    return false;
  }

  // Writes a character of a string's text as a basic string holds it; a
  // literal string's backslashes and quotation marks need an escape there.
  void emit_in_basic_string(const DecodedCodePoint& character, bool from_literal) {
    if (character.code_point >= 0x80) return emit(character, unicode_escape(character.code_point));
    if (from_literal && (character.code_point == '\\' || character.code_point == '"')) out_ += '\\';
    copy(character);
  }

  // A character where only its width matters.
  std::string_view kept_form(const DecodedCodePoint& character) const {
    return character.code_point < 0x80 ? original(character) : kStandIn;
  }

  // At a quote inside a string delimited by `quote`: consumes the quotes that
  // stand there, writing `closing` for a closing delimiter, and returns
  // whether they closed the string. Up to two quotes just before a closing
  // three belong to a multi-line string's text.
  bool closes_at_quotes(char quote, bool multi_line, std::string_view closing) {
    if (!multi_line) {
      replace_ascii(1, closing);
      return true;
    }
    const std::size_t quotes = quote_run(quote, offset_, 5);
    if (quotes < 3) {
      copy_ascii(quotes);
      return false;
    }
    copy_ascii(quotes - 3);
    replace_ascii(3, closing);
    return true;
  }

  // How many quotes stand from `offset` on, counted up to `most`: a long run
  // of them is taken a few at a time, so it costs no more than its length.
  std::size_t quote_run(char quote, std::size_t offset, std::size_t most) const {
    std::size_t count = 0;
    while (count < most && offset + count < text_.size() && text_[offset + count] == quote) ++count;
    return count;
  }

  bool going() const { return offset_ < text_.size() && !stray_; }

  // The character at the current offset, or nothing when it is a control
  // character, which ends the rewrite.
  std::optional<DecodedCodePoint> next_character() {
    DecodedCodePoint character = first_code_point(text_.substr(offset_));
    if (!character.valid) character.code_point = U'\uFFFD';
    if (is_control(character.code_point)) {
      stop(StrayKind::ControlCharacter, character);
      return std::nullopt;
    }
    return character;
  }

  std::string_view original(const DecodedCodePoint& character) const { return text_.substr(offset_, character.length); }

  void stop(StrayKind kind, const DecodedCodePoint& character) {
    stray_ = StrayCharacter{kind, line_, column_, original(character)};
  }

  // Consumes `character`, writing `replacement` for it.
  void emit(const DecodedCodePoint& character, std::string_view replacement) {
    out_ += replacement;
    offset_ += character.length;
    if (character.code_point == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }

  void copy(const DecodedCodePoint& character) { emit(character, original(character)); }

  // Consumes `count` ASCII characters that are not line feeds (quotes,
  // backslashes), writing `replacement` for them.
  void replace_ascii(std::size_t count, std::string_view replacement) {
    out_ += replacement;
    offset_ += count;
    column_ += static_cast<std::uint32_t>(count);
  }

  void copy_ascii(std::size_t count) { replace_ascii(count, text_.substr(offset_, count)); }

  std::string_view text_;
  std::string out_;
  std::optional<StrayCharacter> stray_;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
};

}  // namespace

AsciiDocument ascii_document(std::string_view text) { return Rewriter(text).run(); }

}  // namespace quorvel::toml_schema
