// The reading layer of ensemble.toml: the forms each record may take, the
// defaults, and the failures that are all the TOML kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_ensemble/manifest_text.h"
#include "audio_ensemble_fixture.h"

namespace quorvel {
namespace {

using audio_ensemble::audio_ensemble_manifest_from_text;
using testing::edited;
using testing::render;
using testing::TomlFixture;
using testing::valid_ensemble_fixture;
using testing::valid_ensemble_with;
using testing::with_root_lines;
using testing::without_tables;

// The manifest of the unedited fixture, used as the starting point for expected values. Tests
// change only the fields their edit should affect, so an unintended change elsewhere in the record
// fails the comparison.
AudioEnsembleManifest baseline() {
  Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(render(valid_ensemble_fixture()));
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
  return std::move(loaded).value();
}

// Goes through the rendered text without touching the disk, so the positions in errors count the
// lines that render writes.
Result<AudioEnsembleManifest> load(const TomlFixture& fixture) {
  return audio_ensemble_manifest_from_text(render(fixture));
}

// Both members as arrays without keys: a value's place alone decides its field, so the order has
// to follow the record's fields. The text belongs at the root of a fixture whose [[member]] tables
// were removed, as TOML forbids defining member twice.
const std::string kMemberArrays =
    "member = ["
    "[\"m1\", \"members/m1.onnx\", \"" +
    std::string(64, 'd') +
    "\", 1024, \"spec\", \"frames\", 0, false], "
    "[\"m2\", \"members/m2.onnx\", \"" +
    std::string(64, 'e') + "\", 2048, \"mel\", \"scores\", 1.5, true]]";

// The first table lists its keys in reverse order and the second in the usual one, so reading must
// go by name and not by place. Both must give the same members as the [[member]] tables.
const std::string kMemberInlineTables =
    "member = [{ lead_window = false, offset_s = 0, output_name = \"frames\", input_name = \"spec\", "
    "size_bytes = 1024, sha256 = \"" +
    std::string(64, 'd') +
    "\", file = \"members/m1.onnx\", id = \"m1\" }, "
    "{ id = \"m2\", file = \"members/m2.onnx\", sha256 = \"" +
    std::string(64, 'e') +
    "\", size_bytes = 2048, "
    "input_name = \"mel\", output_name = \"scores\", offset_s = 1.5, lead_window = true }]";

// All fourteen values of the [ensemble] table in the order of its lines. The digest has to stay
// last, because the test of short arrays cuts it off to get thirteen.
const std::string kHeaderArray =
    "ensemble = [\"birds\", \"audio_frame_ensemble\", \"1.2\", \"two members\", true, 50, 150, 3, 0.25, 2, 16, "
    "\"mean\", \"labels.txt\", \"" +
    std::string(64, 'a') + "\"]";

// The auxiliary table as an array of its first `count` values, the
// front-end inline.
std::string auxiliary_array(std::size_t count) {
  // Joins the front-end's lines into an inline table, as in "{ sample_rate = 16000, n_fft = 256".
  // The closing brace is added where the string is used below.
  std::string frontend;
  for (const std::string& line : testing::auxiliary_frontend_lines()) {
    frontend += (frontend.empty() ? "{ " : ", ") + line;
  }
  // Sixteen values in field order, with the front-end at index 14 and the merge list at index 15.
  // A count of 15 therefore drops only the merge list, while 14 drops the front-end too.
  const std::vector<std::string> values = {"\"insects\"",
                                           "\"aux/insects.onnx\"",
                                           "\"" + std::string(64, 'f') + "\"",
                                           "4096",
                                           "\"audio\"",
                                           "\"logits\"",
                                           "\"aux/labels.txt\"",
                                           "\"" + std::string(64, '0') + "\"",
                                           "2",
                                           "100",
                                           "50.0",
                                           "0.5",
                                           "true",
                                           "\"max\"",
                                           frontend + " }",
                                           "[[\"cricket\", \"orthoptera\"], [\"katydid\", \"tettigoniidae\"]]"};
  std::string array;
  // The count must lie between 1 and 16, as values is indexed without a check. The first pass
  // writes the key and the opening bracket, later ones a comma.
  for (std::size_t index = 0; index < count; ++index) array += (array.empty() ? "auxiliary = [" : ", ") + values[index];
  return array + "]";
}

TomlFixture with_auxiliary_array(std::size_t count) {
  // The tables in both bracket forms must go first, since auxiliary may be defined only once in a
  // document.
  return with_root_lines(without_tables(without_tables(valid_ensemble_fixture(), "[auxiliary"), "[[auxiliary"),
                         {auxiliary_array(count)});
}

// The first member as a plain [member] table, the second left out.
TomlFixture single_member_table() {
  // The trailing comment is part of the prefix, so only the second member is removed.
  TomlFixture fixture = without_tables(valid_ensemble_fixture(), "[[member]] # m2");
  // The result of find is used unchecked, which relies on the fixture holding a header with
  // exactly this text.
  std::ranges::find(fixture, "[[member]] # m1", &testing::TomlTable::header)->header = "[member]";
  return fixture;
}

// Other spellings of the valid fixture that must read as the same manifest.
TEST(AudioEnsembleReadingTest, EquivalentFormsReadAlike) {
  const AudioEnsembleManifest expected = baseline();
  // A variant without data may be a string or a one-key table whose value is an empty table or
  // array. Unknown keys are ignored in the tables tried here and at the root, where the lines may
  // even open a table, since the next header closes it. Records may be arrays, inline tables or a
  // mix of both in one list, and a merge entry's third element is dropped. Integers are accepted
  // for float fields.
  const std::vector<TomlFixture> forms = {
      valid_ensemble_with({{"[ensemble]", "combine = { mean = {} }"}}),
      valid_ensemble_with({{"[ensemble]", "combine = { mean = [] }"}}),
      valid_ensemble_with({{"[frontend]", "channel_selection = { average = {} }"},
                           {"[auxiliary.frontend]", "short_window = { stop = [] }"},
                           {"[auxiliary]", "operation = { max = {} }"}}),
      valid_ensemble_with({{"[ensemble]", "colour = \"red\""},
                           {"[frontend]", "mel_scale = { htk = true }"},
                           {"[[member]] # m1", "notes = [1, \"two\"]"},
                           {"[auxiliary]", "weights = [0.5]"},
                           {"[[auxiliary.merge]] # cricket", "why = \"same insects\""},
                           {"[provenance]", "licence = \"cc-by\""},
                           {"[catalog]", "tier = 3"}}),
      with_root_lines(valid_ensemble_fixture(), {"schema_version = 2", "[extra.nested]", "deep = { x = [1] }"}),
      with_root_lines(without_tables(valid_ensemble_fixture(), "[[member]]"), {kMemberInlineTables}),
      with_root_lines(without_tables(valid_ensemble_fixture(), "[[member]]"), {kMemberArrays}),
      with_root_lines(without_tables(valid_ensemble_fixture(), "[ensemble]"), {kHeaderArray}),
      edited(without_tables(valid_ensemble_fixture(), "[[auxiliary.merge]]"),
             {{"[auxiliary]",
               "merge = [[\"cricket\", \"orthoptera\", \"ignored\"], { to = \"tettigoniidae\", "
               "from = \"katydid\" }]"}}),
      valid_ensemble_with({{"[frontend]", "audio_power = 1"}, {"[auxiliary.frontend]", "window_duration_s = 2"}}),
      with_auxiliary_array(16),
  };
  for (std::size_t row = 0; row < forms.size(); ++row) {
    const Result<AudioEnsembleManifest> loaded = load(forms[row]);
    // The rows have no names, so the message gives the index in forms, counted from 0.
    ASSERT_TRUE(loaded.has_value()) << "row " << row << ": " << loaded.error().display();
    EXPECT_EQ(*loaded, expected) << "row " << row;
  }
}

TEST(AudioEnsembleReadingTest, OptionalHeaderKeysTakeTheirDefaults) {
  // A bare key removes its line, so these four keys are absent, not empty.
  const Result<AudioEnsembleManifest> loaded = load(valid_ensemble_with({{"[ensemble]", "version"},
                                                                         {"[ensemble]", "description"},
                                                                         {"[ensemble]", "default"},
                                                                         {"[ensemble]", "inference_batch_size"}}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  AudioEnsembleManifest expected = baseline();
  expected.version.reset();
  expected.description.reset();
  expected.is_default = false;
  // The fixture sets 16, so 200 can only come from the default. The absent version and description
  // must be empty optionals and not empty strings.
  expected.inference_batch_size = 200;
  EXPECT_EQ(*loaded, expected);
}

TEST(AudioEnsembleReadingTest, AbsentOptionalTablesReadAsNone) {
  // One call per prefix, because without_tables matches from the first bracket and each of these
  // sections begins differently.
  const TomlFixture bare = without_tables(
      without_tables(
          without_tables(without_tables(without_tables(valid_ensemble_fixture(), "[auxiliary"), "[[auxiliary"),
                         "[provenance]"),
          "[drift_reference]"),
      "[catalog]");
  const Result<AudioEnsembleManifest> loaded = load(bare);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  AudioEnsembleManifest expected = baseline();
  expected.auxiliary.reset();
  expected.provenance.reset();
  expected.drift_reference.reset();
  // The catalog is not optional in the manifest: without its table it must equal a default record,
  // while the three fields above hold nothing.
  expected.catalog = CatalogMetadata{};
  EXPECT_EQ(*loaded, expected);
}

TEST(AudioEnsembleReadingTest, ShortPositionalArraysNameTheRecordAndItsLength) {
  // Cuts at the last comma that is followed by a quote, which drops the digest and leaves 13 of
  // the 14 values.
  const std::string header_13 = kHeaderArray.substr(0, kHeaderArray.rfind(", \"")) + "]";
  // lead_window, the eighth value, is left out.
  const std::string members_7 =
      "member = [[\"m1\", \"members/m1.onnx\", \"" + std::string(64, 'd') + "\", 1024, \"spec\", \"frames\", 0]]";
  const auto failure = [](std::string text) { return QuorvelEngineError::toml(std::move(text)); };
  const std::vector<std::pair<TomlFixture, QuorvelEngineError>> cases = {
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[ensemble]"), {header_13}),
       failure("line 1, column 12: invalid length 13, expected struct RawAudioEnsembleHeader with 14 elements "
               "(key `ensemble`)")},
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[[member]]"), {members_7}),
       failure("line 1, column 11: invalid length 7, expected struct AudioEnsembleMember with 8 elements "
               "(key `member[0]`)")},
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[drift_reference]"), {"drift_reference = []"}),
       failure("line 1, column 19: invalid length 0, expected struct DriftReference with 1 element "
               "(key `drift_reference`)")},
      {edited(without_tables(valid_ensemble_fixture(), "[[auxiliary.merge]]"),
              {{"[auxiliary]", "merge = [[\"cricket\"]]"}}),
       failure("line 73, column 10: invalid length 1, expected struct AuxiliaryMerge with 2 elements "
               "(key `auxiliary.merge[0]`)")},
      {with_auxiliary_array(14),
       failure("line 1, column 13: invalid length 14, expected struct AudioEnsembleAuxiliary with 16 elements "
               "(key `auxiliary`)")},
      // Without its merge list the array reads; validation then refuses the empty list.
      {with_auxiliary_array(15),
       QuorvelEngineError::invalid_audio_ensemble_manifest("auxiliary merge list must not be empty")},
  };
  for (const auto& [fixture, expected] : cases) {
    const Result<AudioEnsembleManifest> loaded = load(fixture);
    ASSERT_FALSE(loaded.has_value());
    // Compares the whole error, so the kind as well as the text must match; the last row expects a
    // different kind from the others.
    EXPECT_EQ(loaded.error(), expected);
  }
}

TEST(AudioEnsembleReadingTest, ReadingFailuresAreTomlErrors) {
  // The rows all expect the TOML kind, so only the message varies.
  const auto failure = [](std::string text) { return QuorvelEngineError::toml(std::move(text)); };
  const std::vector<std::pair<TomlFixture, QuorvelEngineError>> cases = {
      {valid_ensemble_with({{"[ensemble]", "class_count = 3.0"}}),
       failure("line 9, column 15: invalid type: floating point `3.0`, expected u64 (key `ensemble.class_count`)")},
      {valid_ensemble_with({{"[ensemble]", "default = \"true\""}}),
       failure("line 6, column 11: invalid type: string \"true\", expected a boolean (key `ensemble.default`)")},
      {valid_ensemble_with({{"[[member]] # m1", "size_bytes = -1"}}),
       failure("line 42, column 14: invalid value: integer `-1`, expected u64 (key `member[0].size_bytes`)")},
      {valid_ensemble_with({{"[frontend]", "sample_rate = 4294967296"}}),
       failure("line 18, column 15: invalid value: integer `4294967296`, expected u32 (key `frontend.sample_rate`)")},
      {valid_ensemble_with({{"[ensemble]", "combine = \"Mean\""}}),
       failure("line 13, column 11: unknown variant `Mean`, expected one of `mean` (key `ensemble.combine`)")},
      {valid_ensemble_with({{"[ensemble]", "combine = \"max\""}}),
       failure("line 13, column 11: unknown variant `max`, expected one of `mean` (key `ensemble.combine`)")},
      {valid_ensemble_with({{"[ensemble]", "combine = {}"}}),
       failure("line 13, column 11: invalid length 0, expected a table with exactly one variant of enum "
               "EnsembleCombine (key `ensemble.combine`)")},
      {valid_ensemble_with({{"[ensemble]", "combine = { mean = { weighted = true } }"}}),
       failure("line 13, column 20: invalid type: table, expected an empty table or array (unit variant) "
               "(key `ensemble.combine.mean`)")},
      {valid_ensemble_with({{"[ensemble]", "combine"}}),
       failure("line 1, column 1: missing field `combine` (key `ensemble`)")},
      {valid_ensemble_with({{"[frontend]", "channel_selection = \"Average\""}}),
       failure("line 30, column 21: unknown variant `Average`, expected one of `average`, `lower_spectrogram_energy` "
               "(key `frontend.channel_selection`)")},
      {valid_ensemble_with({{"[auxiliary.frontend]", "short_window = \"truncate\""}}),
       failure("line 89, column 16: unknown variant `truncate`, expected one of `stop`, `skip` "
               "(key `auxiliary.frontend.short_window`)")},
      {valid_ensemble_with({{"[auxiliary]", "operation = \"min\""}}),
       failure("line 72, column 13: unknown variant `min`, expected one of `max` (key `auxiliary.operation`)")},
      {valid_ensemble_with({{"[provenance]", "kp5r_relationship = \"partner\""}}),
       failure("line 105, column 21: unknown variant `partner`, expected one of `first_party`, `third_party`, "
               "`unverified` (key `provenance.kp5r_relationship`)")},
      {valid_ensemble_with({{"[[member]] # m2", "lead_window"}}),
       failure("line 48, column 1: missing field `lead_window` (key `member[1]`)")},
      {valid_ensemble_with({{"[[member]] # m1", "id"}, {"[[member]] # m1", "file"}}),
       failure("line 38, column 1: missing field `id` (key `member[0]`)")},
      {valid_ensemble_with({{"[frontend]", "n_fft"}, {"[frontend]", "hop_length"}}),
       failure("line 17, column 1: missing field `n_fft` (key `frontend`)")},
      {valid_ensemble_with({{"[ensemble]", "id"}, {"[ensemble]", "max_classes = \"2\""}}),
       failure("line 10, column 15: invalid type: string \"2\", expected u64 (key `ensemble.max_classes`)")},
      {valid_ensemble_with({{"[drift_reference]", "class_distribution"}}),
       failure("line 107, column 1: missing field `class_distribution` (key `drift_reference`)")},
      {valid_ensemble_with({{"[drift_reference]", "class_distribution = [0.7]"}}),
       failure(
           "line 108, column 22: invalid type: array, expected a table (key `drift_reference.class_distribution`)")},
      {without_tables(valid_ensemble_fixture(), "[frontend]"), failure("missing field `frontend`")},
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[frontend]"), {"frontend = \"x\""}),
       failure("line 1, column 12: invalid type: string \"x\", expected struct CachedSpectrogramConfig "
               "(key `frontend`)")},
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[ensemble]"), {"ensemble = 5"}),
       failure("line 1, column 12: invalid type: integer `5`, expected struct RawAudioEnsembleHeader "
               "(key `ensemble`)")},
      {with_root_lines(without_tables(valid_ensemble_fixture(), "[[member]]"), {"member = [5]"}),
       failure("line 1, column 11: invalid type: integer `5`, expected struct AudioEnsembleMember "
               "(key `member[0]`)")},
      {with_root_lines(without_tables(without_tables(valid_ensemble_fixture(), "[auxiliary"), "[[auxiliary"),
                       {"auxiliary = true"}),
       failure("line 1, column 13: invalid type: boolean `true`, expected struct AudioEnsembleAuxiliary "
               "(key `auxiliary`)")},
      {edited(without_tables(valid_ensemble_fixture(), "[[auxiliary.merge]]"), {{"[auxiliary]", "merge = [true]"}}),
       failure("line 73, column 10: invalid type: boolean `true`, expected struct AuxiliaryMerge "
               "(key `auxiliary.merge[0]`)")},
      {single_member_table(), failure("line 38, column 1: invalid type: table, expected an array (key `member`)")},
  };
  // Runs by index so that a failure can name its row. A line added to the fixture shifts the
  // expected positions of many rows at once, so several failures together may have one cause.
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Result<AudioEnsembleManifest> loaded = load(cases[row].first);
    // Stops at the first text that loads, since a success has no error to read.
    ASSERT_FALSE(loaded.has_value()) << "row " << row;
    EXPECT_EQ(loaded.error(), cases[row].second) << "row " << row;
  }
}

}  // namespace
}  // namespace quorvel
