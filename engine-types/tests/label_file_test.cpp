/*
 * Writes small label files into a temporary directory, loads them and compares the list of names
 * or the exact error. Two parameterized tests cover accepted and refused texts in three formats:
 * one name per line, and CSV with the index second or first. Single tests then cover the size
 * limit, file system failures and the spelling of format names. In the loaded list the position of
 * a name is its label index.
 */
#include "quorvel/types/manifest/labels.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "manifest_test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using E = QuorvelEngineError;
using Names = std::vector<std::string>;

struct LabelCase {
  const char* name;
  LabelFormat format;
  const char* text;
  Names expected;

  // Found by GoogleTest through the argument type, so a failure shows the case name and not the
  // raw bytes of the struct.
  friend void PrintTo(const LabelCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class LoadsLabels : public ::testing::TestWithParam<LabelCase> {};

// In line format an empty line is dropped, but one holding only blanks is trimmed to an empty name
// and takes an index: "cat", three spaces, "dog" puts dog at 2. A CSV line of blanks is skipped
// altogether.
TEST_P(LoadsLabels, AsWholeList) {
  TempDir dir;
  const Result<Names> labels = load_labels(dir.write("labels.txt", GetParam().text), GetParam().format);
  // The error text is only evaluated when the check fails, which is when an error exists.
  ASSERT_TRUE(labels) << labels.error().display();
  EXPECT_EQ(*labels, GetParam().expected);
}

constexpr LabelFormat kLines = LabelFormat::OnePerLine;
// In CSV the index decides the position, not the line order. Indices 0 and 2 alone give three
// entries with an empty name at 1, and of two lines with the same index the later one stays.
constexpr LabelFormat kNameIndex = LabelFormat::NameIndexCsv;
constexpr LabelFormat kIndexName = LabelFormat::IndexNameCsv;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Formats, LoadsLabels,
    ::testing::Values(
        LabelCase{"LinesDropEmptyOnes", kLines, "cat\n\ndog\n", {"cat", "dog"}},
        LabelCase{"LinesWithCrLf", kLines, "cat\r\n\r\ndog\r\n", {"cat", "dog"}},
        LabelCase{"BlankLineTakesAnId", kLines, "cat\n   \ndog", {"cat", "", "dog"}},
        LabelCase{"LinesTrimUnicodeWhiteSpace", kLines, " red fox \xE3\x80\x80\na,b\n", {"red fox", "a,b"}},
        LabelCase{"LoneCarriageReturnIsText", kLines, "a\rb\n", {"a\rb"}},
        LabelCase{"ByteOrderMarkKept", kLines, "\xEF\xBB\xBF" "cat\n", {"\xEF\xBB\xBF" "cat"}},
        LabelCase{"EmptyFile", kLines, "", {}},
        LabelCase{"OnlyEmptyLines", kLines, "\n\n\r\n", {}},
        LabelCase{"NameIndexWithGap", kNameIndex, "cat,0\ndog,2\n", {"cat", "", "dog"}},
        LabelCase{"IndexNameWithGap", kIndexName, "2,dog\n0,cat\n", {"cat", "", "dog"}},
        LabelCase{"FieldsTrimmed", kNameIndex, "  cat , 1  \n", {"", "cat"}},
        LabelCase{"PlusSignAndLeadingZeros", kNameIndex, "cat,+1\ndog,01\n", {"", "dog"}},
        LabelCase{"LaterLineReplaces", kNameIndex, "cat,0\nlion,0\n", {"lion"}},
        LabelCase{"EmptyName", kNameIndex, ",0\n", {""}},
        LabelCase{"CsvBlankLinesOnly", kIndexName, " \n\n", {}},
        LabelCase{"LargestAllowedIndex", kIndexName, "3,d\r\n", {"", "", "", "d"}}),
    CaseName());

struct BadLabelCase {
  const char* name;
  LabelFormat format;
  const char* text;
  // Starts with the line number, counted from 1 with blank lines included, so a bad fourth line
  // after two blank ones is still reported as 4.
  const char* message;  // after "{path}:"

  friend void PrintTo(const BadLabelCase& test_case, std::ostream* out) { *out << test_case.name; }
};
// clang-format on

class RefusesLabels : public ::testing::TestWithParam<BadLabelCase> {};

// Parsing and range are refused with different messages: 18446744073709551616 does not fit 64 bits
// and cannot be parsed, while one less parses and then exceeds the limit. A byte order mark is not
// stripped, so it makes the first index unreadable.
TEST_P(RefusesLabels, NamingFileAndLine) {
  TempDir dir;
  const std::filesystem::path path = dir.write("labels.csv", GetParam().text);
  const Result<Names> labels = load_labels(path, GetParam().format);
  ASSERT_FALSE(labels);
  // The path is part of the message, so the expected text has to be built at run time from the
  // temporary directory.
  EXPECT_EQ(labels.error(), E::invalid_label_file(path.string() + ":" + GetParam().message))
      << labels.error().display();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RefusesLabels,
    ::testing::Values(
        BadLabelCase{"NoComma", kNameIndex, "cat\n", "1: expected 'name,index' or 'index,name', got 'cat'"},
        BadLabelCase{"BlankLinesCounted", kNameIndex, "cat,0\n  \n\ncat\n",
                     "4: expected 'name,index' or 'index,name', got 'cat'"},
        BadLabelCase{"TwoCommas", kNameIndex, "a,b,0", "1: expected 'name,index' or 'index,name', got 'a,b,0'"},
        BadLabelCase{"NegativeIndex", kNameIndex, "cat,-1", "1: cannot parse index '-1' as integer"},
        BadLabelCase{"DecimalIndex", kNameIndex, "cat,1.0", "1: cannot parse index '1.0' as integer"},
        BadLabelCase{"HexIndex", kNameIndex, "cat,0x1", "1: cannot parse index '0x1' as integer"},
        BadLabelCase{"EmptyIndex", kNameIndex, "cat,", "1: cannot parse index '' as integer"},
        BadLabelCase{"InnerSpace", kNameIndex, "cat,1 2", "1: cannot parse index '1 2' as integer"},
        BadLabelCase{"TwoSigns", kNameIndex, "cat,++1", "1: cannot parse index '++1' as integer"},
        BadLabelCase{"HeaderLine", kIndexName, "index,name\n0,cat", "1: cannot parse index 'index' as integer"},
        BadLabelCase{"ByteOrderMark", kIndexName,
                     "\xEF\xBB\xBF"
                     "0,cat",
                     "1: cannot parse index '\xEF\xBB\xBF"
                     "0' as integer"},
        BadLabelCase{"BeyondSixtyFourBits", kNameIndex, "x,18446744073709551616",
                     "1: cannot parse index '18446744073709551616' as integer"},
        BadLabelCase{"HugeIndexRefused", kNameIndex, "x,18446744073709551615",
                     "1: index 18446744073709551615 exceeds the largest supported label index 1000000"},
        BadLabelCase{"JustAboveLimit", kIndexName, "1000001,x",
                     "1: index 1000001 exceeds the largest supported label index 1000000"}),
    CaseName());

TEST(LoadLabels, IndexAtLimitIsAllocated) {
  TempDir dir;
  // A single line with the highest index makes the list 1000001 entries long, all empty but the
  // last.
  const Result<Names> labels = load_labels(dir.write("labels.csv", "x,1000000"), kNameIndex);
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->size(), 1000001u);
  EXPECT_EQ(labels->back(), "x");
}

TEST(LoadLabels, OnePerLineHoldsAsManyNamesAsCsvMayIndex) {
  TempDir dir;
  std::string text;
  // The inclusive bound writes 1000001 names, as many as the indices 0 to 1000000 can address.
  for (int name = 0; name <= 1000000; ++name) text += "x\n";
  const Result<Names> at_limit = load_labels(dir.write("at.txt", text), kLines);
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->size(), 1000001u);
  // The two empty lines take no index; it is "y", name number 1000002, that goes over the limit.
  // This message names the file but no line.
  const std::filesystem::path above = dir.write("above.txt", text + "\n\ny\n");
  const Result<Names> refused = load_labels(above, kLines);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            E::invalid_label_file(above.string() + ": more than 1000001 names, the most a label file may hold"));
}

TEST(LoadLabels, FileSystemFailures) {
  TempDir dir;
  const std::filesystem::path missing = dir.path() / "none.txt";
  const Result<Names> absent = load_labels(missing, kLines);
  ASSERT_FALSE(absent);
  // A missing file has its own error kind with the path, unlike the other failures here, which
  // come back as io errors.
  EXPECT_EQ(absent.error(), E::label_file_not_found(missing));
  const Result<Names> directory = load_labels(dir.path(), kLines);
  ASSERT_FALSE(directory);
  // The wording and the number 21 are the platform's, as on Linux.
  EXPECT_EQ(directory.error(), E::io(std::string("Is a directory (os error 21)")));
  // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte.
  const Result<Names> not_utf8 = load_labels(dir.write("bad.txt", "\xc3\x28"), kLines);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), E::io(std::string("stream did not contain valid UTF-8")));
}

TEST(ParseLabelFormat, ExactSpellingsOnly) {
  EXPECT_EQ(*parse_label_format("index_name_csv"), LabelFormat::IndexNameCsv);
  // Neither case nor surrounding blanks are forgiven, and the error quotes the text as given.
  for (const char* text : {"csv", "One_Per_Line", " one_per_line"}) {
    const Result<LabelFormat> format = parse_label_format(text);
    ASSERT_FALSE(format);
    EXPECT_EQ(format.error(), E::invalid_manifest("Unknown label format: '" + std::string(text) + "'"));
  }
}

}  // namespace
}  // namespace quorvel
