// The TOML library only ever sees an ASCII rewrite of a document (its
// whitespace test is undefined for some non-ASCII code points): non-ASCII text
// outside strings and comments is refused, and everywhere TOML allows it the
// rewrite reads back as the original.
#include "manifest/toml_ascii_rewrite.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "manifest/raw_model_toml.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {
namespace {

// One document handed to parse_document. `text` is a std::string rather than a C string because
// some cases hold NUL bytes.
struct Document {
  std::string name;
  std::string text;
  std::string expected;  // "ok", or the whole message
};

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a mismatch
// prints the whole message. "ok" says only that the document parsed; the values read are checked
// by the TomlAsciiRewrite tests.
std::string outcome(const Result<toml::table>& parsed) { return parsed ? "ok" : parsed.error().display(); }

// The whole message for a non-ASCII character outside strings and comments. `column` is 1-based
// and counts code points of the original text, not bytes.
std::string stray_at(int line, int column, const std::string& character) {
  return "TOML parse error: line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": unexpected character '" + character + "': outside strings and comments TOML allows only ASCII";
}

TEST(TomlNonAsciiTest, RefusedOutsideStringsAndCommentsOnly) {
  // In "columns count code points" the stray character follows `a = "éé" `, nine code points but
  // eleven bytes, so column 10 is expected, not 12. Strings with embedded NULs are built with an
  // explicit length, as a plain C string would end at the first NUL. The "control character" text
  // is joined from two pieces because `\x01b` would be read as one longer hex escape. Where the
  // library fails before the stray character, as with `a = = 1`, its own message is the one
  // expected.
  const std::vector<Document> cases = {
      // U+03E0 where a value's whitespace is looked for.
      {"reproducer", "[model]\nid = \xCF\xA0", stray_at(2, 6, "\xCF\xA0")},
      {"bare key", "\xC3\xA9 = 1\n", stray_at(1, 1, "\xC3\xA9")},
      {"columns count code points", "a = \"\xC3\xA9\xC3\xA9\" \xE2\x80\x83", stray_at(1, 10, "\xE2\x80\x83")},
      {"after a comment", "a = 1 # \xC3\xA9\n\xC3\xA9", stray_at(2, 1, "\xC3\xA9")},
      {"after a closing run of five quotes", "a = \"\"\"x\"\"\"\"\"\nb = \xC3\xA9", stray_at(2, 5, "\xC3\xA9")},
      {"after an escaped quote", "a = \"x\\\"\xC3\xA9\" \xC3\xA9", stray_at(1, 12, "\xC3\xA9")},
      {"after an unterminated string", "a = \"x\nb = \xC3\xA9",
       "TOML parse error: line 1, column 7: Error while parsing string: unescaped control characters other than "
       "TAB (U+0009) are explicitly prohibited"},
      {"an earlier syntax error comes first", "a = = 1\nb = \xCF\xA0",
       "TOML parse error: line 1, column 5: Error while parsing value: could not determine value type"},
      {"control character", std::string("a = 1\n\x01") + "b = 2",
       "TOML parse error: line 2, column 1: unexpected control character U+0001"},
      {"NUL before a non-ASCII character in a string",
       std::string("[pipeline]\nidel =-\0\0\"class\xEF\xBB\xBBipeline]\nidel OOOOOOO\"\n", 52),
       "TOML parse error: line 2, column 7: Error while parsing value: encountered end-of-file"},
      {"control character in a string", std::string("a = \"x\0y\"", 10),
       "TOML parse error: line 1, column 7: unexpected control character U+0000"},
      {"control character in a comment", "a = 1 # x\x7F",
       "TOML parse error: line 1, column 10: unexpected control character U+007F"},
      {"non-ASCII in a string after a sign", "[pipeline]\nid =-\"bird \xC3\xBD",
       "TOML parse error: line 2, column 5: Error while parsing value: could not determine value type"},
      {"basic string", "a = \"\xCF\xA0\"", "ok"},
      {"literal string", "a = '\xCF\xA0 \\'", "ok"},
      {"multi-line basic string", "a = \"\"\"\n\xCF\xA0 \"\" \\\"\"\" \xCF\xA0\n\"\"\"", "ok"},
      {"multi-line literal string", "a = '''\n\xCF\xA0 '' \xCF\xA0'''", "ok"},
      {"quoted keys", "\"\xCF\xA0\" = 1\n'\xC3\xA9' = 2\n[\"\xC2\xB5\"]", "ok"},
      {"comment", "# \xCF\xA0\na = 1 # \xCF\xA0", "ok"},
  };
  for (const Document& document : cases) {
    SCOPED_TRACE(document.name);
    EXPECT_EQ(outcome(parse_document(document.text)), document.expected);
  }
}

TEST(TomlNonAsciiTest, RefusalsAfterTheRewrite) {
  const std::vector<Document> cases = {
      // A line-ending backslash with a non-ASCII code point on the next line.
      {"reproducer in a multi-line basic string", "i=\"\"\" \"\t=pe#\\\n :=pe\\\n\xC3\xA3 :=  \"=  \"\"\"\t", "ok"},
      {"non-ASCII escaped", "a = \"\\\u00E9\"",
       "TOML parse error: line 1, column 7: unexpected character '\u00E9' in an escape sequence"},
      {"non-ASCII among the hex digits of an escape", "a = \"\\u00\u00E9\"",
       "TOML parse error: line 1, column 10: unexpected character '\u00E9' in an escape sequence"},
      {"non-ASCII white space after a line-ending backslash", "a = \"\"\"\\\u3000\n\"\"\"",
       "TOML parse error: line 1, column 9: unexpected character '\u3000' in an escape sequence"},
      {"the library's columns count the rewritten text", "a = \"\u00E9\" b",
       "TOML parse error: line 1, column 14: Error while parsing key-value pair: expected a comment or whitespace, "
       "saw 'b'"},
      {"an earlier error on the stray character's line, in rewritten columns",
       "a = \"\u00E9\u00E9\u00E9\u00E9\" = \x01",
       "TOML parse error: line 1, column 32: Error while parsing key-value pair: expected a comment or whitespace, "
       "saw '='"},
      {"an unclosed literal string is refused as a literal string", "a = '\u00E9\nb = 1",
       "TOML parse error: line 1, column 7: Error while parsing literal string: control characters other than TAB "
       "(U+0009) are explicitly prohibited"},
      {"a literal string with a carriage return is refused as a literal string", "a = '\u00E9\r'",
       "TOML parse error: line 1, column 7: Error while parsing literal string: control characters other than TAB "
       "(U+0009) are explicitly prohibited"},
      {"ill-formed UTF-8, as the file readers refuse it", "a = \"\xC3\"",
       "IO error: stream did not contain valid UTF-8"},
  };
  for (const Document& document : cases) {
    SCOPED_TRACE(document.name);
    // Compares the full display text, which also tells the kinds of error apart: ill-formed UTF-8
    // gives an IO error, not a TOML one.
    EXPECT_EQ(outcome(parse_document(document.text)), document.expected);
  }
}

// A string or quoted key, its ASCII rewrite and the text it stands for.
struct RewriteCase {
  std::string name;
  // TOML source with its quotes, so the same value can be pasted into a larger document.
  std::string original;
  // The exact ASCII source expected from ascii_document, also with its quotes.
  std::string rewritten;
  // The decoded UTF-8 value expected after parsing, without quotes or escapes.
  std::string text;
};

// For documents expected to be rewritten to the end. A stray character is recorded as a failure
// but doesn't stop the test; the text returned then ends just before that character.
std::string rewritten(const std::string& original) {
  const AsciiDocument document = ascii_document(original);
  EXPECT_FALSE(document.stray) << original;
  return document.text;
}

// A manifest whose model id is `id` and whose drift reference has the one
// class `class_key`.
std::string manifest(const std::string& id, const std::string& class_key) {
  // Both arguments are pasted in as TOML source, so callers supply the quotes. The value 0.5 is
  // exact in a float, which lets the key test compare the whole map with ==.
  return "[model]\nid = " + id +
         "\nformat = \"onnx\"\nfile = \"m.onnx\"\n[preprocessing]\nmethod = \"resize\"\n[inference]\n"
         "strategy = \"single\"\n[postprocessing]\nmethod = \"softmax\"\n[drift_reference.class_distribution]\n" +
         class_key + " = 0.5\n";
}

TEST(TomlAsciiRewrite, StringsReadBackAsWritten) {
  // clang-format off
  const std::vector<RewriteCase> cases = {
      {"basic string", "\"caf\u00E9\"", R"("caf\u00E9")", "caf\u00E9"},
      {"beyond the basic plane", "\"paw \U0001F43E\"", R"("paw \U0001F43E")", "paw \U0001F43E"},
      {"escapes stay escapes", R"("\")" "\u00E9" R"(\\\u00E9")", R"("\"\u00E9\\\u00E9")", "\"\u00E9\\\u00E9"},
      {"multi-line basic, first newline trimmed", "\"\"\"\n\u00E9\n\"\"\"", "\"\"\"\n\\u00E9\n\"\"\"", "\u00E9\n"},
      {"multi-line basic, line-ending backslash", "\"\"\"a \\\n  \u00E3\"\"\"", "\"\"\"a \\\n  \\u00E3\"\"\"",
       "a \u00E3"},
      {"multi-line basic, a quote before the closing three", "\"\"\"\u00E9\"\"\"\"", R"("""\u00E9"""")", "\u00E9\""},
      {"literal string", R"('C:\d\)" "\u00E9" R"("')", R"("C:\\d\\\u00E9\"")", "C:\\d\\\u00E9\""},
      {"ASCII literal string", R"('C:\d')", R"('C:\d')", "C:\\d"},
      {"multi-line literal, first newline trimmed", "'''\n\u00E9\\\n\"\"\"'''",
       "\"\"\"\n\\u00E9\\\\\n\\\"\\\"\\\"\"\"\"", "\u00E9\\\n\"\"\""},
      {"multi-line literal, two quotes before the closing three", "'''\u00E9'''''", R"("""\u00E9''""")", "\u00E9''"},
      {"multi-line literal, CRLF line breaks", "'''\r\n\u00E9\r\n'''", "\"\"\"\r\n\\u00E9\r\n\"\"\"", "\u00E9\n"},
  };
  // clang-format on
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten("id = " + c.original), "id = " + c.rewritten);
    // The reader gets the original, not the rewrite, so this covers the whole path from UTF-8
    // source to decoded value. The key "a" is mere filler.
    const Result<RawModelToml> read = read_raw_model_toml(manifest(c.original, "a"));
    // A fatal check, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->model.id, c.text);
  }
}

TEST(TomlAsciiRewrite, QuotedKeysReadBackAsWritten) {
  const std::vector<RewriteCase> cases = {
      {"basic key", "\"\u00E9\"", R"("\u00E9")", "\u00E9"},
      {"literal key", "'\u00E9\\'", R"("\u00E9\\")", "\u00E9\\"},
      {"ASCII literal key", R"('a\b')", R"('a\b')", "a\\b"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten(c.original + " = 1"), c.rewritten + " = 1");
    const Result<RawModelToml> read = read_raw_model_toml(manifest("\"m\"", c.original));
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_TRUE(read->drift_reference);
    // Comparing the whole map also shows that the key was not split or entered twice.
    EXPECT_EQ(read->drift_reference->class_distribution, (std::map<std::string, float>{{c.text, 0.5f}}));
  }
}

TEST(TomlAsciiRewrite, RewritesOnlyWhereTomlAllowsNonAscii) {
  struct Case {
    std::string name;
    std::string original;
    std::string rewritten;
  };
  // In a comment, each code point becomes a single `x`, so later columns on that line don't shift.
  // A literal string that is unclosed or holds a bare carriage return gets the same `x` and keeps
  // its single quotes; the library then refuses it as a literal string rather than a basic one.
  const std::vector<Case> cases = {
      {"ASCII document", "a = 'x\\y' # \"ok\n\"k\" = \"\"\"\nq\"\"\"\n",
       "a = 'x\\y' # \"ok\n\"k\" = \"\"\"\nq\"\"\"\n"},
      {"comments, one letter a code point", "a = 1 # \u00E9 \U0001F43E\n# \u00F1", "a = 1 # x x\n# x"},
      {"a quote in a comment starts no string", "# \"\u00E9\n'b' = '\u00E9'", "# \"x\n'b' = \"\\u00E9\""},
      {"table header keys", "[\"\u00B5\".'\u00F1']", R"(["\u00B5"."\u00F1"])"},
      {"escaped quote and backslash", "a = \"\\\"\u00E9\" # \u00E9\nb = \"\\\\\" # \u00E9",
       "a = \"\\\"\\u00E9\" # x\nb = \"\\\\\" # x"},
      {"unclosed literal string", "a = '\u00E9\nb = 1", "a = 'x\nb = 1"},
      {"literal string with a carriage return", "a = '\u00E9\r'", "a = 'x\r'"},
      {"unclosed multi-line literal string", "a = '''\u00E9", "a = '''x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewritten(c.original), c.rewritten);
  }
}

TEST(TomlAsciiRewrite, StopsAtTheFirstStrayCharacter) {
  struct Case {
    std::string name;
    std::string original;
    // The rewrite up to, but not including, the stray character. In the escape case it therefore
    // ends in the backslash.
    std::string rewritten_before;
    StrayKind kind;
    std::uint32_t line;
    // Counted in code points of the original: the stray character after `a = "é" ` is at column 9,
    // although the rewritten text before it is 13 characters long.
    std::uint32_t column;
    // The complete UTF-8 sequence of the stray code point, not just its first byte.
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"outside strings", "a = \"\u00E9\" \u2003 = 1", R"(a = "\u00E9" )", StrayKind::OutsideStrings, 1, 9, "\u2003"},
      {"in an escape", "\"\u00E9\" = \"\\\u00E9\"", R"("\u00E9" = "\)", StrayKind::InEscape, 1, 9, "\u00E9"},
      {"control character in a comment", "# \u00E9\n# \x01", "# x\n# ", StrayKind::ControlCharacter, 2, 3, "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AsciiDocument document = ascii_document(c.original);
    EXPECT_EQ(document.text, c.rewritten_before);
    // Fatal, because the checks below dereference `stray`.
    ASSERT_TRUE(document.stray);
    EXPECT_EQ(document.stray->kind, c.kind);
    EXPECT_EQ(document.stray->line, c.line);
    EXPECT_EQ(document.stray->column, c.column);
    EXPECT_EQ(document.stray->bytes, c.bytes);
  }
}

}  // namespace
}  // namespace quorvel::toml_schema
