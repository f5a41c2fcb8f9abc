/*
 * Reads small TOML texts through a made-up record schema and checks either the whole record or the
 * whole error. The schema of Sample uses a range of field readers and nests Inner both as a single
 * record and as a list element; Root puts it under the key `sample`. The parameterised tests pass
 * their text to read(), which runs read_document with the root schema and unwraps the sample.
 * Expected records start from with_id() and change just the fields a case sets, so anything left
 * out must come back at its default. Two separate tests cover NaN and map order, which
 * whole-record equality can't show.
 */
#include "quorvel/types/manifest/toml_schema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "case_name.h"

namespace quorvel::toml_schema {
namespace {

// The TOML spellings come from the list in sample_schema, not from these names. That list's order
// is also the order in which an "unknown variant" message names the choices.
enum class Mode { Off, OnDemand, Always };

// The nested record: `name` must be present, `size` may be absent.
struct Inner {
  std::string name;
  std::optional<std::uint32_t> size;
  // Memberwise equality, needed by the comparison of Sample, which holds Inner values.
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Thirteen fields, matching the "13 elements" in the array messages below. A field added here and
// in the schema changes those messages and the positions of the array cases.
struct Sample {
  std::string id;
  std::optional<UnsignedPair> pair;
  std::optional<std::uint32_t> count;
  // Starts as true, so a record read without the key must keep true. FullTable sets it to false to
  // show that the key is really read.
  bool flag = true;
  std::optional<float> ratio;
  std::optional<Mode> mode;
  std::vector<std::string> tags;
  std::map<std::string, float> weights;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::optional<std::uint8_t> level;
  std::optional<double> wide;
  // Compares equal whatever the value was: the array `[1, "x"]` in one case and the integer 0 in
  // another both match PresentValue{}.
  std::optional<PresentValue> anything;
  // Lets one EXPECT_EQ cover every field. A NaN in `ratio` would make a record unequal to itself,
  // hence the separate NaN test.
  friend bool operator==(const Sample&, const Sample&) = default;
};

// Returns a reference to a function-local static, built on first use and alive until the program
// ends, so sample_schema can refer to it whatever the order of initialisation.
const RecordSchema<Inner>& inner_schema() {
  static const RecordSchema<Inner> schema{"Inner",
                                          {
                                              required("name", &Inner::name, text()),
                                              optional("size", &Inner::size, unsigned32()),
                                          }};
  return schema;
}

// Positions 0 to 2 need an element in the array form.
const RecordSchema<Sample>& sample_schema() {
  // The order of this list gives the positions in the array form. A table may leave out `pair` and
  // `count`, but an array must reach them: `["m", [1, 2], 3]` is accepted and `["m"]` is refused
  // with length 1. Later positions may be missing and keep their defaults.
  static const RecordSchema<Sample> schema{
      "Sample",
      {
          required("id", &Sample::id, text()),
          optional("pair", &Sample::pair, unsigned32_pair()).needed_in_array(),
          optional("count", &Sample::count, unsigned32()).needed_in_array(),
          defaulted("flag", &Sample::flag, boolean()),
          optional("ratio", &Sample::ratio, float32()),
          optional(
              "mode", &Sample::mode,
              enumeration<Mode>("Mode", {{"off", Mode::Off}, {"on_demand", Mode::OnDemand}, {"always", Mode::Always}})),
          defaulted("tags", &Sample::tags, list_of(text())),
          defaulted("weights", &Sample::weights, map_of(float32())),
          optional("inner", &Sample::inner, record(inner_schema())),
          defaulted("items", &Sample::items, list_of(record(inner_schema()))),
          optional("level", &Sample::level, unsigned8()),
          optional("wide", &Sample::wide, float64()),
          optional("anything", &Sample::anything, any_value()),
      }};
  return schema;
}

// The document's top-level table. Having `sample` one level down lets the error cases check key
// paths such as `sample.items[0]`.
struct Root {
  Sample sample;
  friend bool operator==(const Root&, const Root&) = default;
};

const RecordSchema<Root>& root_schema() {
  // When `sample` itself is missing, the message has neither a position nor a key path, unlike a
  // missing key inside the table.
  static const RecordSchema<Root> schema{"Root", {required("sample", &Root::sample, record(sample_schema()))}};
  return schema;
}

// An error from read_document is returned as it is, so the failure cases can compare it exactly.
Result<Sample> read(std::string_view text) {
  QUORVEL_TRY(Root root, read_document(text, root_schema()));
  return root.sample;
}

// The smallest valid record, since `id` is the one required key. Everything else keeps its
// default.
Sample with_id(std::string id) {
  Sample sample;
  sample.id = std::move(id);
  return sample;
}

// One accepted text and the complete record it must give.
struct ReadCase {
  const char* name;
  const char* text;
  Sample expected;

  // GoogleTest finds this through argument-dependent lookup and prints the name; without it, a
  // failure would dump the bytes of the struct.
  friend void PrintTo(const ReadCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class ReadsRecord : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadsRecord, GivesWholeRecord) {
  const Result<Sample> read_back = read(GetParam().text);
  // Fatal, as the next line dereferences the result; the message shows why the text was refused.
  ASSERT_TRUE(read_back) << read_back.error().display();
  EXPECT_EQ(*read_back, GetParam().expected);
}

// Matches the FullTable text. The numbers 4294967295 and 255 are the largest that fit 32 and 8
// bits; the failure cases try one more of each. `tags` keeps the order of the text, while
// `weights` is written there as zebra, ant and still compares equal because a map sorts its keys.
// `wide` is written as the integer 2.
Sample full_sample() {
  Sample sample = with_id("m");
  sample.pair = UnsignedPair{640, 480};
  sample.count = 4294967295u;
  sample.flag = false;
  sample.ratio = 0.5f;
  sample.mode = Mode::OnDemand;
  sample.tags = {"b", "a"};
  sample.weights = {{"ant", 0.8f}, {"zebra", 0.2f}};
  sample.inner = Inner{"x", 3};
  sample.items = {Inner{"p", std::nullopt}, Inner{"q", 1}};
  sample.level = 255;
  sample.wide = 2.0;
  sample.anything = PresentValue{};
  return sample;
}

// Expected for a pair followed by a third element, which is skipped whatever its type: `[640, 480,
// true]` gives 640 and 480.
Sample pair_only(UnsignedPair pair) {
  Sample sample = with_id("m");
  sample.pair = pair;
  return sample;
}

// Used for an integer read as a float and for 1e40, which exceeds the largest float (about 3.4e38)
// and must give infinity rather than an error.
Sample with_ratio(float ratio) {
  Sample sample = with_id("m");
  sample.ratio = ratio;
  return sample;
}

// Expected for the table form of an enumeration, where the single key names the variant and its
// value is an empty table or array.
Sample with_mode(Mode mode) {
  Sample sample = with_id("m");
  sample.mode = mode;
  return sample;
}

// The shortest array accepted for Sample, with just the three needed positions. The longer array
// case builds on it.
Sample from_array() {
  Sample sample = with_id("m");
  sample.pair = UnsignedPair{1, 2};
  sample.count = 3;
  return sample;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReadsRecord,
    testing::Values(
        ReadCase{"FullTable",
                 "[sample]\nid = \"m\"\npair = [640, 480]\ncount = 4294967295\nflag = false\nratio = 0.5\n"
                 "mode = \"on_demand\"\ntags = [\"b\", \"a\"]\nweights = { zebra = 0.2, ant = 0.8 }\n"
                 "inner = { name = \"x\", size = 3 }\nlevel = 255\nwide = 2\nanything = [1, \"x\"]\n"
                 "[[sample.items]]\nname = \"p\"\n[[sample.items]]\nname = \"q\"\nsize = 1\n",
                 full_sample()},
        ReadCase{"InlineTable", "sample = { id = \"m\" }", with_id("m")},
        ReadCase{"DottedKeys", "sample.id = \"m\"\nsample.other.deep = { x = 1 }", with_id("m")},
        ReadCase{"UndeclaredKeysSkipped", "[sample]\nid = \"m\"\nId = 3\n[sample.extra]\n[sample.extra.deeper]\nk = 1",
                 with_id("m")},
        ReadCase{"PairIgnoresTail", "[sample]\nid = \"m\"\npair = [640, 480, true]", pair_only({640, 480})},
        ReadCase{"IntegerToFloat", "[sample]\nid = \"m\"\nratio = 0", with_ratio(0.0f)},
        ReadCase{"FloatBeyondF32IsInfinite", "[sample]\nid = \"m\"\nratio = 1e40",
                 with_ratio(std::numeric_limits<float>::infinity())},
        ReadCase{"EnumAsOneKeyTable", "[sample]\nid = \"m\"\nmode = { always = {} }", with_mode(Mode::Always)},
        ReadCase{"EnumAsOneKeyTableWithEmptyArray", "[sample]\nid = \"m\"\nmode = { off = [] }", with_mode(Mode::Off)},
        ReadCase{"ArrayReachingNeededPositions", "sample = [\"m\", [1, 2], 3]", from_array()},
        ReadCase{"ArrayExtraElementsIgnored",
                 "sample = [\"m\", [1, 2], 3, true, 1.0, \"off\", [], {}, {name = \"x\"}, [], 1, 1.0, 0, \"more\", 5]",
                 [] {
                   // Positions 3 to 12 of that array fill flag, ratio, mode, tags, weights, inner,
                   // items, level, wide and anything in schema order. The values for flag, tags,
                   // weights and items equal the defaults, so they aren't set here. The last two
                   // elements, "more" and 5, lie beyond the thirteen fields and are ignored.
                   Sample sample = from_array();
                   sample.ratio = 1.0f;
                   sample.mode = Mode::Off;
                   sample.inner = Inner{"x", std::nullopt};
                   sample.level = 1;
                   sample.wide = 1.0;
                   sample.anything = PresentValue{};
                   return sample;
                 }()}),
    CaseName());

// One refused text and the description its error must carry.
struct FailCase {
  const char* name;
  const char* text;
  // Handed to QuorvelEngineError::toml, so it holds the position and key path but not the prefix
  // that display() adds.
  const char* description;

  friend void PrintTo(const FailCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class RefusesRecord : public testing::TestWithParam<FailCase> {};

TEST_P(RefusesRecord, WithWholeDescription) {
  const Result<Sample> read_back = read(GetParam().text);
  ASSERT_FALSE(read_back);
  // Compares the error objects, so the kind of error must match as well as the text.
  EXPECT_EQ(read_back.error(), QuorvelEngineError::toml(GetParam().description));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RefusesRecord,
    testing::Values(
        FailCase{"Syntax", "[sample\nid = 1",
                 "line 1, column 8: Error while parsing table header: expected ']', saw '\\n'"},
        FailCase{
            "IntegerBeyond64Bits", "[sample]\nid = \"m\"\ncount = 9223372036854775808",
            "line 3, column 28: Error while parsing decimal integer: '9223372036854775808' is not representable in "
            "64 bits"},
        FailCase{"MissingRootKey", "other = 1", "missing field `sample`"},
        FailCase{"MissingRequiredKey", "[sample]\nflag = true", "line 1, column 1: missing field `id` (key `sample`)"},
        FailCase{"BadValueBeforeMissingKey", "[sample]\nflag = \"true\"",
                 "line 2, column 8: invalid type: string \"true\", expected a boolean (key `sample.flag`)"},
        FailCase{"FirstBadValueInTextOrder", "[sample]\nid = \"m\"\nratio = \"x\"\ncount = -1",
                 "line 3, column 9: invalid type: string \"x\", expected f32 (key `sample.ratio`)"},
        FailCase{"RecordOfWrongKind", "sample = \"letterbox\"",
                 "line 1, column 10: invalid type: string \"letterbox\", expected struct Sample (key `sample`)"},
        FailCase{"DateTimeReadsAsTableWithoutKeys", "sample = 1979-05-27",
                 "line 1, column 10: missing field `id` (key `sample`)"},
        FailCase{"NegativeUnsigned", "[sample]\nid = \"m\"\ncount = -1",
                 "line 3, column 9: invalid value: integer `-1`, expected u32 (key `sample.count`)"},
        FailCase{"UnsignedBeyond32Bits", "[sample]\nid = \"m\"\ncount = 4294967296",
                 "line 3, column 9: invalid value: integer `4294967296`, expected u32 (key `sample.count`)"},
        FailCase{"FloatForUnsigned", "[sample]\nid = \"m\"\ncount = 7.0",
                 "line 3, column 9: invalid type: floating point `7.0`, expected u32 (key `sample.count`)"},
        FailCase{"UnsignedBeyond8Bits", "[sample]\nid = \"m\"\nlevel = 256",
                 "line 3, column 9: invalid value: integer `256`, expected u8 (key `sample.level`)"},
        FailCase{"IntegerForBoolean", "[sample]\nid = \"m\"\nflag = 1",
                 "line 3, column 8: invalid type: integer `1`, expected a boolean (key `sample.flag`)"},
        FailCase{"ShortPair", "[sample]\nid = \"m\"\npair = [640]",
                 "line 3, column 8: invalid length 1, expected an array of two u32 (key `sample.pair`)"},
        FailCase{"EmptyPair", "[sample]\nid = \"m\"\npair = []",
                 "line 3, column 8: invalid length 0, expected an array of two u32 (key `sample.pair`)"},
        FailCase{"PairOfFloats", "[sample]\nid = \"m\"\npair = [640.0, 480]",
                 "line 3, column 9: invalid type: floating point `640.0`, expected u32 (key `sample.pair[0]`)"},
        FailCase{"PairAsInteger", "[sample]\nid = \"m\"\npair = 640",
                 "line 3, column 8: invalid type: integer `640`, expected an array of two u32 (key `sample.pair`)"},
        FailCase{"ListAsString", "[sample]\nid = \"m\"\ntags = \"a\"",
                 "line 3, column 8: invalid type: string \"a\", expected an array (key `sample.tags`)"},
        FailCase{"ListElement", "[sample]\nid = \"m\"\ntags = [\"a\", 2]",
                 "line 3, column 14: invalid type: integer `2`, expected a string (key `sample.tags[1]`)"},
        FailCase{"MapAsArray", "[sample]\nid = \"m\"\nweights = []",
                 "line 3, column 11: invalid type: array, expected a table (key `sample.weights`)"},
        FailCase{"UnknownVariant", "[sample]\nid = \"m\"\nmode = \"On_Demand\"",
                 "line 3, column 8: unknown variant `On_Demand`, expected one of `off`, `on_demand`, `always` "
                 "(key `sample.mode`)"},
        FailCase{"UnknownVariantAsTableKey", "[sample]\nid = \"m\"\nmode = { sometimes = {} }",
                 "line 3, column 8: unknown variant `sometimes`, expected one of `off`, `on_demand`, `always` "
                 "(key `sample.mode`)"},
        FailCase{"EnumAsEmptyTable", "[sample]\nid = \"m\"\nmode = {}",
                 "line 3, column 8: invalid length 0, expected a table with exactly one variant of enum Mode "
                 "(key `sample.mode`)"},
        FailCase{"EnumAsTwoKeyTable", "[sample]\nid = \"m\"\nmode = { off = {}, always = {} }",
                 "line 3, column 8: invalid length 2, expected a table with exactly one variant of enum Mode "
                 "(key `sample.mode`)"},
        FailCase{"EnumWithPayload", "[sample]\nid = \"m\"\nmode = { off = { x = 1 } }",
                 "line 3, column 16: invalid type: table, expected an empty table or array (unit variant) "
                 "(key `sample.mode.off`)"},
        FailCase{"EnumAsInteger", "[sample]\nid = \"m\"\nmode = 1",
                 "line 3, column 8: invalid type: integer `1`, expected enum Mode (key `sample.mode`)"},
        FailCase{"ShortArrayReportsFirstNeededPosition", "sample = [\"m\"]",
                 "line 1, column 10: invalid length 1, expected struct Sample with 13 elements (key `sample`)"},
        FailCase{"EmptyArray", "sample = []",
                 "line 1, column 10: invalid length 0, expected struct Sample with 13 elements (key `sample`)"},
        FailCase{"ArrayElementNamesItsKey", "sample = [\"m\", [1, 2], \"three\"]",
                 "line 1, column 24: invalid type: string \"three\", expected u32 (key `sample.count`)"},
        FailCase{"ArrayOfTablesStandsForFirstKeys", "[[sample]]\nid = \"m\"",
                 "line 1, column 1: invalid type: table, expected a string (key `sample.id`)"},
        FailCase{"NestedRecordMissingKey", "[sample]\nid = \"m\"\n[[sample.items]]\nsize = 1",
                 "line 3, column 1: missing field `name` (key `sample.items[0]`)"}),
    CaseName());

// Checked with isnan because NaN equals nothing, itself included, so a ReadCase could not pass.
TEST(TomlSchema, NanPassesTheFloatReader) {
  const Result<Sample> read_back = read("[sample]\nid = \"m\"\nratio = nan");
  ASSERT_TRUE(read_back);
  EXPECT_TRUE(std::isnan(*read_back->ratio));
}

TEST(TomlSchema, MapHoldsEntriesInByteOrder) {
  const Result<Sample> read_back = read("[sample]\nid = \"m\"\nweights = { b = 1, B = 2, a = 3 }");
  ASSERT_TRUE(read_back);
  // Copies the keys out in iteration order, since comparing two maps would say nothing of the
  // order. By byte value `B` (0x42) comes before `a` (0x61) and `b` (0x62), whatever the order in
  // the text.
  std::vector<std::string> keys;
  for (const auto& [key, weight] : read_back->weights) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace quorvel::toml_schema
