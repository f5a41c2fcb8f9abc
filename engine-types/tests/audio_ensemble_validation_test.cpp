// The value checks of ensemble.toml, one line of a valid file changed at a
// time: each check's exact text, and the earlier check winning when several
// fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_ensemble/manifest_text.h"
#include "audio_ensemble_fixture.h"

namespace quorvel {
namespace {

using audio_ensemble::audio_ensemble_manifest_from_text;
using testing::toml_string;
using testing::TomlFixture;
using testing::valid_ensemble_fixture;
using testing::valid_ensemble_with;
using testing::without_tables;

// One table row: a manifest that must be refused, kept as a fixture until expect_failures renders
// it, and the error it must be refused with.
struct Mutation {
  TomlFixture fixture;
  QuorvelEngineError expected;
};

QuorvelEngineError invalid(std::string text) {
  return QuorvelEngineError::invalid_audio_ensemble_manifest(std::move(text));
}

// For file values that are present but not acceptable as paths: a '..' that climbs out, a leading
// slash, a backslash or an embedded NUL. A blank file value is a plain invalid manifest instead.
// The text is the field, a colon and the value in single quotes, as it reads after TOML
// unescaping.
QuorvelEngineError rejected_path(std::string text) { return QuorvelEngineError::path_traversal(std::move(text)); }

// Writes a digest assignment from a computed string, so that a row shows the length it tests:
// std::string(63, 'a') is one character short and std::string(65, 'a') one too long, which a
// typed-out literal would hide.
std::string hex_line(std::string_view key, std::string value) { return std::string(key) + " = " + toml_string(value); }

// Renders and loads the rows in order. A row that loads when it should fail ends the whole table,
// because ASSERT_FALSE returns from this function; a row that fails with the wrong error is
// recorded and the next one still runs.
void expect_failures(const std::vector<Mutation>& mutations) {
  for (std::size_t row = 0; row < mutations.size(); ++row) {
    const Mutation& mutation = mutations[row];
    // The rows share the assertion lines below, so the trace is what tells them apart: a
    // zero-based index plus the expected error. It is scoped to the loop body, so one row's trace
    // is gone before the next begins.
    SCOPED_TRACE("row " + std::to_string(row) + ": " + mutation.expected.display());
    const Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(testing::render(mutation.fixture));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), mutation.expected);
  }
}

TEST(AudioEnsembleValidationTest, HeaderChecks) {
  // Zero, negative, NaN and infinite rates share this text. 1e39 is an ordinary finite double but
  // lies above the largest float, about 3.4e38, so it becomes infinite once held as a float and is
  // refused here too. -0.0 fails because it compares equal to zero, which is not positive.
  const std::string frame_rate = "[ensemble].frame_rate_hz must be finite and positive";
  // Both ends of the range are allowed; 1.0001 and -0.01 fall just outside. NaN gives false in
  // ordered comparisons, so a check written as 'below 0 or above 1' would let it through, and the
  // nan row guards against that.
  const std::string threshold = "[ensemble].confidence_threshold must be finite and in [0,1]";
  // Length and alphabet are both tested. A valid 64-character digest with a space after it is 65
  // characters and is not trimmed, and 64 letters 'g' have the right length but are not
  // hexadecimal.
  const std::string labels_digest = "[ensemble].labels_sha256 must be exactly 64 hexadecimal characters";
  // The backslash path is written in single TOML quotes, which take backslashes literally. In the
  // NUL row the expected text is joined from parts with '\0' added as a character, since a
  // std::string built from one C literal would end at the NUL.
  expect_failures({
      {valid_ensemble_with({{"[ensemble]", "id = \"   \""}}), invalid("[ensemble].id must not be empty")},
      {valid_ensemble_with({{"[ensemble]", "id = \"\""}}), invalid("[ensemble].id must not be empty")},
      {valid_ensemble_with({{"[ensemble]", "id = \"\\u3000\\t\""}}), invalid("[ensemble].id must not be empty")},
      {valid_ensemble_with({{"[ensemble]", "kind = \"Audio_Frame_Ensemble\""}}),
       invalid("[ensemble].kind must be 'audio_frame_ensemble', got 'Audio_Frame_Ensemble'")},
      {valid_ensemble_with({{"[ensemble]", "kind = \" audio_frame_ensemble\""}}),
       invalid("[ensemble].kind must be 'audio_frame_ensemble', got ' audio_frame_ensemble'")},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = 0"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = -0.0"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = -50"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = nan"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = inf"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = -inf"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = 1e39"}}), invalid(frame_rate)},
      {valid_ensemble_with({{"[ensemble]", "frames_per_window = 0"}}),
       invalid("[ensemble].frames_per_window must be greater than 0")},
      {valid_ensemble_with({{"[ensemble]", "class_count = 0"}}),
       invalid("[ensemble].class_count must be greater than 0")},
      {valid_ensemble_with({{"[ensemble]", "confidence_threshold = 1.0001"}}), invalid(threshold)},
      {valid_ensemble_with({{"[ensemble]", "confidence_threshold = -0.01"}}), invalid(threshold)},
      {valid_ensemble_with({{"[ensemble]", "confidence_threshold = nan"}}), invalid(threshold)},
      {valid_ensemble_with({{"[ensemble]", "confidence_threshold = inf"}}), invalid(threshold)},
      {valid_ensemble_with({{"[ensemble]", "max_classes = 0"}}),
       invalid("[ensemble].max_classes must be in 1..=3, got 0")},
      {valid_ensemble_with({{"[ensemble]", "max_classes = 4"}}),
       invalid("[ensemble].max_classes must be in 1..=3, got 4")},
      {valid_ensemble_with({{"[ensemble]", "inference_batch_size = 0"}}),
       invalid("[ensemble].inference_batch_size must be greater than 0")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \" \""}}),
       invalid("[ensemble].labels_file must not be empty")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \"../labels.txt\""}}),
       rejected_path("[ensemble].labels_file: '../labels.txt'")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \"meta/../../labels.txt\""}}),
       rejected_path("[ensemble].labels_file: 'meta/../../labels.txt'")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \"/srv/labels.txt\""}}),
       rejected_path("[ensemble].labels_file: '/srv/labels.txt'")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = 'meta\\labels.txt'"}}),
       rejected_path("[ensemble].labels_file: 'meta\\labels.txt'")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \"labels.txt\\u0000.onnx\""}}),
       rejected_path(std::string("[ensemble].labels_file: 'labels.txt") + '\0' + ".onnx'")},
      {valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", std::string(63, 'a'))}}), invalid(labels_digest)},
      {valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", std::string(65, 'a'))}}), invalid(labels_digest)},
      {valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'a') + " ")}}),
       invalid(labels_digest)},
      {valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'g'))}}), invalid(labels_digest)},
  });
}

// The rules apply to two tables, and the message prefix says which: the last rows break
// auxiliary.frontend and expect that longer path. The fixture's primary n_fft is 512, as the edges
// show: win_length 512 loads and 513 does not. Hence filter_columns must be 512 / 2 + 1 = 257, and
// the row with 256 is one short.
TEST(AudioEnsembleValidationTest, FrontEndChecksCarryTheirTablePath) {
  // Two fields share one rule, so three different faults give the same text. A window_columns of 0
  // would leave 1..=window_columns without a single value. The fixture has 300 window columns, so
  // a coverage of 301 is refused while BoundaryValuesPass accepts 300.
  const std::string window_rule =
      "frontend.window_columns must be positive and min_coverage_columns must be in 1..=window_columns";
  // Some of these edits break a later rule too. With n_fft = 1 the filter_columns rule would want
  // 1 / 2 + 1 = 1 instead of 257, so the row depends on n_fft being tested first. A
  // channel_check_seconds of 0 is a whole number and must be caught by the positive check; 2.5
  // passes that one and fails on being fractional.
  expect_failures({
      {valid_ensemble_with({{"[frontend]", "sample_rate = 0"}}),
       invalid("frontend.sample_rate must be greater than 0")},
      {valid_ensemble_with({{"[frontend]", "n_fft = 1"}}), invalid("frontend.n_fft must be at least 2")},
      {valid_ensemble_with({{"[frontend]", "win_length = 0"}}), invalid("frontend.win_length must be in 1..=n_fft")},
      {valid_ensemble_with({{"[frontend]", "win_length = 513"}}), invalid("frontend.win_length must be in 1..=n_fft")},
      {valid_ensemble_with({{"[frontend]", "hop_length = 0"}}), invalid("frontend.hop_length must be greater than 0")},
      {valid_ensemble_with({{"[frontend]", "filter_rows = 0"}}),
       invalid("frontend.filter_columns must equal n_fft / 2 + 1 and filter_rows must be positive")},
      {valid_ensemble_with({{"[frontend]", "filter_columns = 256"}}),
       invalid("frontend.filter_columns must equal n_fft / 2 + 1 and filter_rows must be positive")},
      {valid_ensemble_with({{"[frontend]", "chunk_samples = 511"}}),
       invalid("frontend.chunk_samples must be >= n_fft and chunk_columns must be positive")},
      {valid_ensemble_with({{"[frontend]", "chunk_columns = 0"}}),
       invalid("frontend.chunk_samples must be >= n_fft and chunk_columns must be positive")},
      {valid_ensemble_with({{"[frontend]", "window_duration_s = 0"}}),
       invalid("frontend.window_duration_s must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "window_duration_s = -inf"}}),
       invalid("frontend.window_duration_s must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "window_columns = 0"}}), invalid(window_rule)},
      {valid_ensemble_with({{"[frontend]", "min_coverage_columns = 0"}}), invalid(window_rule)},
      {valid_ensemble_with({{"[frontend]", "min_coverage_columns = 301"}}), invalid(window_rule)},
      {valid_ensemble_with({{"[frontend]", "audio_power = 0"}}),
       invalid("frontend.audio_power must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "audio_power = nan"}}),
       invalid("frontend.audio_power must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "channel_check_seconds = 0"}}),
       invalid("frontend.channel_check_seconds must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "channel_check_seconds = 2.5"}}),
       invalid("frontend.channel_check_seconds must be a whole number of seconds")},
      {valid_ensemble_with({{"[frontend]", "window_file = \"\""}}), invalid("frontend.window_file must not be empty")},
      {valid_ensemble_with({{"[frontend]", "window_file = \"../w.bin\""}}),
       rejected_path("frontend.window_file: '../w.bin'")},
      {valid_ensemble_with({{"[frontend]", hex_line("window_sha256", std::string(65, 'b'))}}),
       invalid("frontend.window_sha256 must be exactly 64 hexadecimal characters")},
      {valid_ensemble_with({{"[frontend]", "filterbank_file = \"../fb.bin\""}}),
       rejected_path("frontend.filterbank_file: '../fb.bin'")},
      {valid_ensemble_with({{"[frontend]", hex_line("filterbank_sha256", " " + std::string(64, 'c'))}}),
       invalid("frontend.filterbank_sha256 must be exactly 64 hexadecimal characters")},
      {valid_ensemble_with({{"[auxiliary.frontend]", "n_fft = 1"}}),
       invalid("auxiliary.frontend.n_fft must be at least 2")},
      {valid_ensemble_with({{"[auxiliary.frontend]", "audio_power = -1"}}),
       invalid("auxiliary.frontend.audio_power must be finite and positive")},
      {valid_ensemble_with({{"[auxiliary.frontend]", "filterbank_file = \"/fb.bin\""}}),
       rejected_path("auxiliary.frontend.filterbank_file: '/fb.bin'")},
  });
}

// The frame count is tied to two other values, one in [ensemble] and one in [frontend]: 50 × 3 =
// 150, so 151 is refused. Numbers in the message appear without an exponent or a trailing '.0',
// which is why 1e-45 is spelled out with all its zeros.
TEST(AudioEnsembleValidationTest, FrameCountMustMatchRateTimesWindow) {
  // The 97-frame row also leaves the auxiliary rate at 50 against a primary rate of 100, which is
  // a fault of its own, but the frame count is tested before the auxiliary table. 0.96 has no
  // exact binary form, so the product is only approximately 96; the matching row in
  // BoundaryValuesPass shows that 96 frames must nevertheless be accepted.
  expect_failures({
      {valid_ensemble_with({{"[ensemble]", "frames_per_window = 151"}}),
       invalid("frames_per_window 151 must equal frame_rate_hz 50 × window_duration_s 3")},
      {valid_ensemble_with({{"[ensemble]", "frame_rate_hz = 100"},
                            {"[ensemble]", "frames_per_window = 97"},
                            {"[frontend]", "window_duration_s = 0.96"}}),
       invalid("frames_per_window 97 must equal frame_rate_hz 100 × window_duration_s 0.96")},
      // The smallest subnormal window passes the front-end's own check and
      // is refused only here.
      {valid_ensemble_with({{"[frontend]", "window_duration_s = 1e-45"}}),
       invalid("frames_per_window 150 must equal frame_rate_hz 50 × window_duration_s "
               "0.000000000000000000000000000000000000000000001")},
  });
}

// A table name such as '[[member]] # m1' includes the trailing comment, which is what tells the
// repeated [[member]] headers apart. Messages for id, file and sha256 do not say which member is
// at fault; those from size_bytes onwards quote the id, which by then has passed its blank check.
TEST(AudioEnsembleValidationTest, MemberChecks) {
  expect_failures({
      {without_tables(valid_ensemble_fixture(), "[[member]]"),
       invalid("audio frame ensemble must contain at least one member")},
      {valid_ensemble_with({{"[[member]] # m1", "id = \" \""}}), invalid("ensemble member id must not be empty")},
      {valid_ensemble_with({{"[[member]] # m1", "file = \"\""}}), invalid("ensemble member file must not be empty")},
      {valid_ensemble_with({{"[[member]] # m1", "file = \"/models/m1.onnx\""}}),
       rejected_path("ensemble member file: '/models/m1.onnx'")},
      {valid_ensemble_with({{"[[member]] # m1", hex_line("sha256", std::string(63, 'd'))}}),
       invalid("ensemble member sha256 must be exactly 64 hexadecimal characters")},
      {valid_ensemble_with({{"[[member]] # m1", "size_bytes = 0"}}),
       invalid("ensemble member 'm1' size_bytes must be greater than 0")},
      {valid_ensemble_with({{"[[member]] # m1", "input_name = \" \""}}),
       invalid("ensemble member 'm1' input_name and output_name must not be empty")},
      {valid_ensemble_with({{"[[member]] # m2", "output_name = \"\""}}),
       invalid("ensemble member 'm2' input_name and output_name must not be empty")},
      {valid_ensemble_with({{"[[member]] # m1", "offset_s = -0.5"}}),
       invalid("ensemble member 'm1' offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[[member]] # m1", "offset_s = nan"}}),
       invalid("ensemble member 'm1' offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[[member]] # m2", "offset_s = inf"}}),
       invalid("ensemble member 'm2' offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[[member]] # m2", "id = \"m1\""}}), invalid("duplicate ensemble member id 'm1'")},
      {valid_ensemble_with({{"[[member]] # m2", "file = \"members/m1.onnx\""}}),
       invalid("duplicate ensemble member file 'members/m1.onnx'")},
  });
}

// The auxiliary model has rules like those of a member and adds ties to other values. Its rate
// must match the primary one, where even 50.0001 against 50 is too far. Its window lasts 2 s, as
// 200 frames at 100 Hz in BoundaryValuesPass show, so at 50 Hz it needs 50 × 2 = 100 frames and
// 101 is refused.
TEST(AudioEnsembleValidationTest, AuxiliaryChecks) {
  // Zero values have their own checks ahead of the comparisons they would fail as well: 0 frames
  // cannot equal 100, and a rate of 0 cannot match 50, yet both expect the simpler text.
  expect_failures({
      {valid_ensemble_with({{"[auxiliary]", "id = \"\\n\""}}), invalid("auxiliary id must not be empty")},
      {valid_ensemble_with({{"[auxiliary]", "file = 'aux\\insects.onnx'"}}),
       rejected_path("auxiliary file: 'aux\\insects.onnx'")},
      {valid_ensemble_with({{"[auxiliary]", "file = \" \""}}), invalid("auxiliary file must not be empty")},
      {valid_ensemble_with({{"[auxiliary]", hex_line("sha256", std::string(64, 'x'))}}),
       invalid("auxiliary sha256 must be exactly 64 hexadecimal characters")},
      {valid_ensemble_with({{"[auxiliary]", "size_bytes = 0"}}),
       invalid("auxiliary size_bytes must be greater than 0")},
      {valid_ensemble_with({{"[auxiliary]", "input_name = \"\""}}),
       invalid("auxiliary input_name and output_name must not be empty")},
      {valid_ensemble_with({{"[auxiliary]", "output_name = \"\\t\""}}),
       invalid("auxiliary input_name and output_name must not be empty")},
      {valid_ensemble_with({{"[auxiliary]", "labels_file = \"aux/../../labels.txt\""}}),
       rejected_path("auxiliary labels_file: 'aux/../../labels.txt'")},
      {valid_ensemble_with({{"[auxiliary]", hex_line("labels_sha256", "")}}),
       invalid("auxiliary labels_sha256 must be exactly 64 hexadecimal characters")},
      {valid_ensemble_with({{"[auxiliary]", "class_count = 0"}}),
       invalid("auxiliary class_count must be greater than 0")},
      {valid_ensemble_with({{"[auxiliary]", "frames_per_window = 0"}}),
       invalid("auxiliary frames_per_window must be greater than 0")},
      {valid_ensemble_with({{"[auxiliary]", "frame_rate_hz = 0"}}),
       invalid("auxiliary frame_rate_hz must be finite and positive")},
      {valid_ensemble_with({{"[auxiliary]", "frame_rate_hz = 50.0001"}}),
       invalid("auxiliary frame_rate_hz must match the primary frame_rate_hz")},
      {valid_ensemble_with({{"[auxiliary]", "offset_s = -0.001"}}),
       invalid("auxiliary offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[auxiliary]", "offset_s = nan"}}),
       invalid("auxiliary offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[auxiliary]", "frames_per_window = 101"}}),
       invalid("auxiliary frames_per_window must equal frame_rate_hz × window_duration_s")},
      {without_tables(valid_ensemble_fixture(), "[[auxiliary.merge]]"),
       invalid("auxiliary merge list must not be empty")},
      {valid_ensemble_with({{"[[auxiliary.merge]] # cricket", "from = \"\""}}),
       invalid("auxiliary merge names must not be empty")},
      {valid_ensemble_with({{"[[auxiliary.merge]] # katydid", "to = \"  \""}}),
       invalid("auxiliary merge names must not be empty")},
      {valid_ensemble_with({{"[[auxiliary.merge]] # katydid", "to = \"orthoptera\""}}),
       invalid("auxiliary merge target 'orthoptera' appears more than once")},
  });
}

TEST(AudioEnsembleValidationTest, CatalogFamilyEntriesMustBeNonBlankAndUnique) {
  // One text covers a repeated entry, a blank one and an empty one. Entries are compared as
  // written, so 'Turdidae ' with a trailing space counts as different from 'Turdidae' and loads,
  // as does an empty list.
  const std::string family_rule = "[catalog].family entries must be non-empty and unique";
  expect_failures({
      {valid_ensemble_with({{"[catalog]", "family = [\"Turdidae\", \"Turdidae\"]"}}), invalid(family_rule)},
      {valid_ensemble_with({{"[catalog]", "family = [\"Turdidae\", \" \"]"}}), invalid(family_rule)},
      {valid_ensemble_with({{"[catalog]", "family = [\"\"]"}}), invalid(family_rule)},
  });
}

// A row changes two lines, and the expected text names the check that must come first. Read
// together, the rows fix the order: header, primary front end, frame count, members in file order,
// auxiliary, catalog. The frame count has to follow the front end because it multiplies by
// window_duration_s, which must first be known to be finite and positive.
TEST(AudioEnsembleValidationTest, TheEarlierCheckWins) {
  // Within the auxiliary part the order is interleaved: the rate is matched first, then
  // auxiliary.frontend is checked, then the frame count that needs its window length. In the row
  // where m2 takes the id 'm1' and loses its input_name, the message quotes 'm1', yet it is the
  // second member that is at fault.
  expect_failures({
      {valid_ensemble_with({{"[ensemble]", "id = \"\""}, {"[ensemble]", "kind = \"other\""}}),
       invalid("[ensemble].id must not be empty")},
      {valid_ensemble_with({{"[ensemble]", "class_count = 0"}, {"[ensemble]", "max_classes = 0"}}),
       invalid("[ensemble].class_count must be greater than 0")},
      {valid_ensemble_with({{"[ensemble]", "labels_file = \"../l.txt\""}, {"[frontend]", "sample_rate = 0"}}),
       rejected_path("[ensemble].labels_file: '../l.txt'")},
      {valid_ensemble_with({{"[frontend]", "sample_rate = 0"}, {"[frontend]", "n_fft = 1"}}),
       invalid("frontend.sample_rate must be greater than 0")},
      {valid_ensemble_with({{"[frontend]", "window_duration_s = 0"}, {"[frontend]", "audio_power = 0"}}),
       invalid("frontend.window_duration_s must be finite and positive")},
      {valid_ensemble_with({{"[frontend]", "hop_length = 0"}, {"[ensemble]", "frames_per_window = 151"}}),
       invalid("frontend.hop_length must be greater than 0")},
      {valid_ensemble_with({{"[ensemble]", "frames_per_window = 151"}, {"[[member]] # m1", "id = \"\""}}),
       invalid("frames_per_window 151 must equal frame_rate_hz 50 × window_duration_s 3")},
      // A member's own checks run before it is compared with earlier members.
      {valid_ensemble_with({{"[[member]] # m2", "id = \"m1\""}, {"[[member]] # m2", "input_name = \"\""}}),
       invalid("ensemble member 'm1' input_name and output_name must not be empty")},
      {valid_ensemble_with({{"[[member]] # m2", "id = \"m1\""}, {"[[member]] # m2", "file = \"members/m1.onnx\""}}),
       invalid("duplicate ensemble member id 'm1'")},
      {valid_ensemble_with({{"[[member]] # m1", "size_bytes = 0"}, {"[[member]] # m2", "id = \"m1\""}}),
       invalid("ensemble member 'm1' size_bytes must be greater than 0")},
      {valid_ensemble_with({{"[[member]] # m2", "offset_s = -1"}, {"[auxiliary]", "id = \"\""}}),
       invalid("ensemble member 'm2' offset_s must be finite and non-negative")},
      {valid_ensemble_with({{"[auxiliary]", "frame_rate_hz = 25"}, {"[auxiliary.frontend]", "n_fft = 1"}}),
       invalid("auxiliary frame_rate_hz must match the primary frame_rate_hz")},
      {valid_ensemble_with({{"[auxiliary.frontend]", "n_fft = 1"}, {"[auxiliary]", "frames_per_window = 101"}}),
       invalid("auxiliary.frontend.n_fft must be at least 2")},
      {valid_ensemble_with({{"[[auxiliary.merge]] # cricket", "to = \"tettigoniidae\""},
                            {"[[auxiliary.merge]] # katydid", "from = \"\""}}),
       invalid("auxiliary merge names must not be empty")},
      {valid_ensemble_with({{"[auxiliary]", "size_bytes = 0"}, {"[catalog]", "family = [\"\"]"}}),
       invalid("auxiliary size_bytes must be greater than 0")},
  });
}

// Values at the edges of their rules, each of which must load.
TEST(AudioEnsembleValidationTest, BoundaryValuesPass) {
  // Comparisons are on text, not meaning: 'M1', 'm1 ' and './members/m1.onnx' count as distinct
  // from the first member's values. For paths, a component is refused for being exactly '..', so
  // '...labels', './' and '//' load. An odd n_fft uses integer division: 3 / 2 + 1 = 2 filter
  // columns. Changing the primary rate to 100 takes five edits, because the auxiliary rate must
  // follow and both frame counts must agree: 100 × 0.96 = 96 and 100 × 2 = 200.
  const std::vector<TomlFixture> passing = {
      valid_ensemble_with({{"[ensemble]", "id = \" birds\""}}),
      valid_ensemble_with({{"[ensemble]", "confidence_threshold = 0"}}),
      valid_ensemble_with({{"[ensemble]", "confidence_threshold = -0.0"}}),
      valid_ensemble_with({{"[ensemble]", "confidence_threshold = 1"}}),
      valid_ensemble_with({{"[ensemble]", "max_classes = 1"}}),
      valid_ensemble_with({{"[ensemble]", "max_classes = 3"}}),
      valid_ensemble_with({{"[ensemble]", "inference_batch_size"}}),
      valid_ensemble_with({{"[ensemble]", "labels_file = \"./labels.txt\""}}),
      valid_ensemble_with({{"[ensemble]", "labels_file = \"meta//labels.txt\""}}),
      valid_ensemble_with({{"[ensemble]", "labels_file = \"meta/./labels/\""}}),
      valid_ensemble_with({{"[ensemble]", "labels_file = \"...labels\""}}),
      valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'F'))}}),
      valid_ensemble_with({{"[ensemble]", hex_line("labels_sha256", "0123456789abcdefABCDEF" + std::string(42, '9'))}}),
      valid_ensemble_with({{"[ensemble]", "frame_rate_hz = 100"},
                           {"[ensemble]", "frames_per_window = 96"},
                           {"[frontend]", "window_duration_s = 0.96"},
                           {"[auxiliary]", "frame_rate_hz = 100"},
                           {"[auxiliary]", "frames_per_window = 200"}}),
      valid_ensemble_with({{"[frontend]", "win_length = 512"}}),
      valid_ensemble_with({{"[frontend]", "win_length = 1"}}),
      valid_ensemble_with({{"[auxiliary.frontend]", "n_fft = 3"},
                           {"[auxiliary.frontend]", "win_length = 3"},
                           {"[auxiliary.frontend]", "filter_columns = 2"}}),
      valid_ensemble_with({{"[frontend]", "min_coverage_columns = 300"}}),
      valid_ensemble_with({{"[frontend]", "chunk_samples = 512"}}),
      valid_ensemble_with({{"[[member]] # m2", "id = \"M1\""}}),
      valid_ensemble_with({{"[[member]] # m2", "id = \"m1 \""}}),
      valid_ensemble_with({{"[[member]] # m2", "file = \"./members/m1.onnx\""}}),
      valid_ensemble_with({{"[[member]] # m1", "offset_s = -0.0"}}),
      valid_ensemble_with({{"[auxiliary]", "offset_s = -0.0"}}),
      valid_ensemble_with({{"[auxiliary]", "id = \"m1\""}}),
      valid_ensemble_with({{"[[auxiliary.merge]] # katydid", "from = \"cricket\""}}),
      valid_ensemble_with({{"[[auxiliary.merge]] # katydid", "to = \" orthoptera\""}}),
      without_tables(without_tables(valid_ensemble_fixture(), "[auxiliary"), "[[auxiliary"),
      without_tables(valid_ensemble_fixture(), "[catalog]"),
      valid_ensemble_with({{"[catalog]", "family = []"}}),
      valid_ensemble_with({{"[catalog]", "family = [\"Turdidae\", \"Turdidae \"]"}}),
  };
  for (std::size_t row = 0; row < passing.size(); ++row) {
    const Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(render(passing[row]));
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a manifest that loaded.
    EXPECT_TRUE(loaded.has_value()) << "row " << row << ": " << loaded.error().display();
  }
}

}  // namespace
}  // namespace quorvel
