/*
 * Pins down the exact text that JSON values serialize to. Each test builds a tree from the factory
 * functions, writes it through one shared helper and compares the result with a literal or with
 * another tree's text. Layout, key order, arrays generated on demand, number formatting and
 * escaping are covered.
 */
#include "quorvel/export/json_value.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::exporting {
namespace {

// The sink starts with text in it, so every expectation also shows that writing appends and leaves
// earlier content alone.
std::string written(const JsonValue& value) {
  std::string sink = "prefix:";
  EXPECT_TRUE(value.write(sink));
  return sink;
}

TEST(JsonValueTest, LayoutIndentsEveryMemberAndElementOnItsOwnLine) {
  const JsonValue document = JsonValue::object({
      {"list", JsonValue::array(
                   {JsonValue::integer(1), JsonValue::number(0.5f), JsonValue::object({{"k", JsonValue::text("v")}})})},
      {"empty_list", JsonValue::array({})},
      {"empty_object", JsonValue::object({})},
  });
  EXPECT_EQ(written(document),
            "prefix:{\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    0.5,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The first bytes decide here: B is 0x42, a is 0x61, b is 0x62 and the accented letter starts with
// 0xC3. Bytes must compare as unsigned, since a signed 0xC3 is negative and would sort first.
TEST(JsonValueTest, MembersInByteOrderOfKeysWhateverTheBuildOrder) {
  const JsonValue document = JsonValue::object({
      {"\u00e9", JsonValue::integer(4)},  // 0xC3 0xA9: after every ASCII key
      {"b", JsonValue::integer(3)},
      {"B", JsonValue::integer(1)},
      {"a_b", JsonValue::integer(2)},
  });
  EXPECT_EQ(written(document), "prefix:{\n  \"B\": 1,\n  \"a_b\": 2,\n  \"b\": 3,\n  \"\u00e9\": 4\n}");
}

// A generated array is laid out as the array of its elements, each made once,
// in order, as it is written.
TEST(JsonValueTest, GeneratedArrayWritesLikeTheArrayOfItsElements) {
  std::vector<std::size_t> made;
  const auto element = [&made](std::size_t index) {
    made.push_back(index);
    return JsonValue::object({{"i", JsonValue::integer(index)}});
  };
  const JsonValue generated = JsonValue::object({{"list", JsonValue::generated_array(3, element)}});
  // Building the tree must not call the generator; elements are made only during the write.
  EXPECT_TRUE(made.empty());
  const JsonValue plain = JsonValue::object({{"list", JsonValue::array({element(0), element(1), element(2)})}});
  // Building the plain array called the same lambda three times, so the record is emptied to hold
  // only the calls made by writing.
  made.clear();
  EXPECT_EQ(written(generated), written(plain));
  EXPECT_EQ(made, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(written(JsonValue::generated_array(0, element)), "prefix:[]");
}

TEST(JsonValueTest, ScalarsAndEscapedKeys) {
  // The float is widened to double before printing, which exposes the digits 0.9f really holds.
  EXPECT_EQ(written(JsonValue::number(0.9f)), "prefix:0.8999999761581421");
  EXPECT_EQ(written(JsonValue::number(std::numeric_limits<float>::quiet_NaN())), "prefix:null");
  // This is the largest 64-bit unsigned value; a detour through a signed integer or a double would
  // change it.
  EXPECT_EQ(written(JsonValue::integer(18446744073709551615u)), "prefix:18446744073709551615");
  EXPECT_EQ(written(JsonValue::object({{"a\"\n", JsonValue::text("x\ty")}})), "prefix:{\n  \"a\\\"\\n\": \"x\\ty\"\n}");
}

}  // namespace
}  // namespace quorvel::exporting
