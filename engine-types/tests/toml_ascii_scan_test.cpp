// Non-ASCII text outside strings and comments is refused before the TOML
// library sees it (the library's whitespace test is undefined for some such
// code points); everywhere TOML allows it, the text parses as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {
namespace {

// One document and the result expected for it; `name` appears only in the trace of a failing
// check.
struct Document {
  std::string name;
  std::string text;
  std::string expected;  // "ok", or the whole message
};

// Gives success and failure the same type, so one table can mix accepted and refused documents.
std::string outcome(const Result<toml::table>& parsed) { return parsed ? "ok" : parsed.error().display(); }

// Spells out the message in full, so a change of wording, position or quoted character fails the
// test.
std::string stray_at(int line, int column, const std::string& character) {
  return "TOML parse error: line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": unexpected character '" + character + "': outside strings and comments TOML allows only ASCII";
}

TEST(TomlNonAsciiTest, RefusedOutsideStringsAndCommentsOnly) {
  // The refusals also probe where a string ends. In `"""x"""""` the last three of the five quotes
  // close the string and the first two belong to it, so the next line is outside. In the
  // multi-line basic string, `\"""` is an escaped quote and two plain ones, too few to close it.
  // The NUL case has length 52 to keep both NULs; its error is at column 7, where the value starts
  // with `-`, ahead of the first NUL at column 8.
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
  // The checks are non-fatal, so one failing document doesn't hide the results of those after it.
  for (const Document& document : cases) {
    SCOPED_TRACE(document.name);
    // For a document expected to be "ok" a failure prints the error message in place of "ok".
    EXPECT_EQ(outcome(parse_document(document.text)), document.expected);
  }
}

}  // namespace
}  // namespace quorvel::toml_schema
