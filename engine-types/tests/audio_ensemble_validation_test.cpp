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
using testing::edited;
using testing::LineEdit;
using testing::toml_string;
using testing::TomlFixture;
using testing::valid_ensemble_fixture;
using testing::without_tables;

struct Mutation {
  TomlFixture fixture;
  QuorvelEngineError expected;
};

TomlFixture edit(const std::vector<LineEdit>& edits) { return edited(valid_ensemble_fixture(), edits); }

QuorvelEngineError invalid(std::string text) {
  return QuorvelEngineError::invalid_audio_ensemble_manifest(std::move(text));
}

QuorvelEngineError rejected_path(std::string text) { return QuorvelEngineError::path_traversal(std::move(text)); }

std::string hex_line(std::string_view key, std::string value) { return std::string(key) + " = " + toml_string(value); }

void expect_failures(const std::vector<Mutation>& mutations) {
  for (std::size_t row = 0; row < mutations.size(); ++row) {
    const Mutation& mutation = mutations[row];
    SCOPED_TRACE("row " + std::to_string(row) + ": " + mutation.expected.display());
    const Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(testing::render(mutation.fixture));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), mutation.expected);
  }
}

TEST(AudioEnsembleValidationTest, TheFixtureIsValid) {
  const Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(render(valid_ensemble_fixture()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
}

TEST(AudioEnsembleValidationTest, HeaderChecks) {
  const std::string frame_rate = "[ensemble].frame_rate_hz must be finite and positive";
  const std::string threshold = "[ensemble].confidence_threshold must be finite and in [0,1]";
  const std::string labels_digest = "[ensemble].labels_sha256 must be exactly 64 hexadecimal characters";
  expect_failures({
      {edit({{"[ensemble]", "id = \"   \""}}), invalid("[ensemble].id must not be empty")},
      {edit({{"[ensemble]", "id = \"\""}}), invalid("[ensemble].id must not be empty")},
      {edit({{"[ensemble]", "id = \"\\u3000\\t\""}}), invalid("[ensemble].id must not be empty")},
      {edit({{"[ensemble]", "kind = \"Audio_Frame_Ensemble\""}}),
       invalid("[ensemble].kind must be 'audio_frame_ensemble', got 'Audio_Frame_Ensemble'")},
      {edit({{"[ensemble]", "kind = \" audio_frame_ensemble\""}}),
       invalid("[ensemble].kind must be 'audio_frame_ensemble', got ' audio_frame_ensemble'")},
      {edit({{"[ensemble]", "frame_rate_hz = 0"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = -0.0"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = -50"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = nan"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = inf"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = -inf"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frame_rate_hz = 1e39"}}), invalid(frame_rate)},
      {edit({{"[ensemble]", "frames_per_window = 0"}}), invalid("[ensemble].frames_per_window must be greater than 0")},
      {edit({{"[ensemble]", "class_count = 0"}}), invalid("[ensemble].class_count must be greater than 0")},
      {edit({{"[ensemble]", "confidence_threshold = 1.0001"}}), invalid(threshold)},
      {edit({{"[ensemble]", "confidence_threshold = -0.01"}}), invalid(threshold)},
      {edit({{"[ensemble]", "confidence_threshold = nan"}}), invalid(threshold)},
      {edit({{"[ensemble]", "confidence_threshold = inf"}}), invalid(threshold)},
      {edit({{"[ensemble]", "max_classes = 0"}}), invalid("[ensemble].max_classes must be in 1..=3, got 0")},
      {edit({{"[ensemble]", "max_classes = 4"}}), invalid("[ensemble].max_classes must be in 1..=3, got 4")},
      {edit({{"[ensemble]", "inference_batch_size = 0"}}),
       invalid("[ensemble].inference_batch_size must be greater than 0")},
      {edit({{"[ensemble]", "labels_file = \" \""}}), invalid("[ensemble].labels_file must not be empty")},
      {edit({{"[ensemble]", "labels_file = \"../labels.txt\""}}),
       rejected_path("[ensemble].labels_file: '../labels.txt'")},
      {edit({{"[ensemble]", "labels_file = \"meta/../../labels.txt\""}}),
       rejected_path("[ensemble].labels_file: 'meta/../../labels.txt'")},
      {edit({{"[ensemble]", "labels_file = \"/srv/labels.txt\""}}),
       rejected_path("[ensemble].labels_file: '/srv/labels.txt'")},
      {edit({{"[ensemble]", "labels_file = 'meta\\labels.txt'"}}),
       rejected_path("[ensemble].labels_file: 'meta\\labels.txt'")},
      {edit({{"[ensemble]", "labels_file = \"labels.txt\\u0000.onnx\""}}),
       rejected_path(std::string("[ensemble].labels_file: 'labels.txt") + '\0' + ".onnx'")},
      {edit({{"[ensemble]", hex_line("labels_sha256", std::string(63, 'a'))}}), invalid(labels_digest)},
      {edit({{"[ensemble]", hex_line("labels_sha256", std::string(65, 'a'))}}), invalid(labels_digest)},
      {edit({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'a') + " ")}}), invalid(labels_digest)},
      {edit({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'g'))}}), invalid(labels_digest)},
  });
}

TEST(AudioEnsembleValidationTest, FrontEndChecksCarryTheirTablePath) {
  const std::string window_rule =
      "frontend.window_columns must be positive and min_coverage_columns must be in 1..=window_columns";
  expect_failures({
      {edit({{"[frontend]", "sample_rate = 0"}}), invalid("frontend.sample_rate must be greater than 0")},
      {edit({{"[frontend]", "n_fft = 1"}}), invalid("frontend.n_fft must be at least 2")},
      {edit({{"[frontend]", "win_length = 0"}}), invalid("frontend.win_length must be in 1..=n_fft")},
      {edit({{"[frontend]", "win_length = 513"}}), invalid("frontend.win_length must be in 1..=n_fft")},
      {edit({{"[frontend]", "hop_length = 0"}}), invalid("frontend.hop_length must be greater than 0")},
      {edit({{"[frontend]", "filter_rows = 0"}}),
       invalid("frontend.filter_columns must equal n_fft / 2 + 1 and filter_rows must be positive")},
      {edit({{"[frontend]", "filter_columns = 256"}}),
       invalid("frontend.filter_columns must equal n_fft / 2 + 1 and filter_rows must be positive")},
      {edit({{"[frontend]", "chunk_samples = 511"}}),
       invalid("frontend.chunk_samples must be >= n_fft and chunk_columns must be positive")},
      {edit({{"[frontend]", "chunk_columns = 0"}}),
       invalid("frontend.chunk_samples must be >= n_fft and chunk_columns must be positive")},
      {edit({{"[frontend]", "window_duration_s = 0"}}), invalid("frontend.window_duration_s must be finite and positive")},
      {edit({{"[frontend]", "window_duration_s = -inf"}}),
       invalid("frontend.window_duration_s must be finite and positive")},
      {edit({{"[frontend]", "window_columns = 0"}}), invalid(window_rule)},
      {edit({{"[frontend]", "min_coverage_columns = 0"}}), invalid(window_rule)},
      {edit({{"[frontend]", "min_coverage_columns = 301"}}), invalid(window_rule)},
      {edit({{"[frontend]", "audio_power = 0"}}), invalid("frontend.audio_power must be finite and positive")},
      {edit({{"[frontend]", "audio_power = nan"}}), invalid("frontend.audio_power must be finite and positive")},
      {edit({{"[frontend]", "channel_check_seconds = 0"}}),
       invalid("frontend.channel_check_seconds must be finite and positive")},
      {edit({{"[frontend]", "channel_check_seconds = 2.5"}}),
       invalid("frontend.channel_check_seconds must be a whole number of seconds")},
      {edit({{"[frontend]", "window_file = \"\""}}), invalid("frontend.window_file must not be empty")},
      {edit({{"[frontend]", "window_file = \"../w.bin\""}}), rejected_path("frontend.window_file: '../w.bin'")},
      {edit({{"[frontend]", hex_line("window_sha256", std::string(65, 'b'))}}),
       invalid("frontend.window_sha256 must be exactly 64 hexadecimal characters")},
      {edit({{"[frontend]", "filterbank_file = \"../fb.bin\""}}),
       rejected_path("frontend.filterbank_file: '../fb.bin'")},
      {edit({{"[frontend]", hex_line("filterbank_sha256", " " + std::string(64, 'c'))}}),
       invalid("frontend.filterbank_sha256 must be exactly 64 hexadecimal characters")},
      {edit({{"[auxiliary.frontend]", "n_fft = 1"}}), invalid("auxiliary.frontend.n_fft must be at least 2")},
      {edit({{"[auxiliary.frontend]", "audio_power = -1"}}),
       invalid("auxiliary.frontend.audio_power must be finite and positive")},
      {edit({{"[auxiliary.frontend]", "filterbank_file = \"/fb.bin\""}}),
       rejected_path("auxiliary.frontend.filterbank_file: '/fb.bin'")},
  });
}

TEST(AudioEnsembleValidationTest, FrameCountMustMatchRateTimesWindow) {
  expect_failures({
      {edit({{"[ensemble]", "frames_per_window = 151"}}),
       invalid("frames_per_window 151 must equal frame_rate_hz 50 × window_duration_s 3")},
      {edit({{"[ensemble]", "frame_rate_hz = 100"}, {"[ensemble]", "frames_per_window = 97"}, {"[frontend]",
             "window_duration_s = 0.96"}}),
       invalid("frames_per_window 97 must equal frame_rate_hz 100 × window_duration_s 0.96")},
      // The smallest subnormal window passes the front-end's own check and
      // is refused only here.
      {edit({{"[frontend]", "window_duration_s = 1e-45"}}),
       invalid("frames_per_window 150 must equal frame_rate_hz 50 × window_duration_s "
               "0.000000000000000000000000000000000000000000001")},
  });
}

TEST(AudioEnsembleValidationTest, MemberChecks) {
  expect_failures({
      {without_tables(valid_ensemble_fixture(), "[[member]]"),
       invalid("audio frame ensemble must contain at least one member")},
      {edit({{"[[member]] # m1", "id = \" \""}}), invalid("ensemble member id must not be empty")},
      {edit({{"[[member]] # m1", "file = \"\""}}), invalid("ensemble member file must not be empty")},
      {edit({{"[[member]] # m1", "file = \"/models/m1.onnx\""}}),
       rejected_path("ensemble member file: '/models/m1.onnx'")},
      {edit({{"[[member]] # m1", hex_line("sha256", std::string(63, 'd'))}}),
       invalid("ensemble member sha256 must be exactly 64 hexadecimal characters")},
      {edit({{"[[member]] # m1", "size_bytes = 0"}}), invalid("ensemble member 'm1' size_bytes must be greater than 0")},
      {edit({{"[[member]] # m1", "input_name = \" \""}}),
       invalid("ensemble member 'm1' input_name and output_name must not be empty")},
      {edit({{"[[member]] # m2", "output_name = \"\""}}),
       invalid("ensemble member 'm2' input_name and output_name must not be empty")},
      {edit({{"[[member]] # m1", "offset_s = -0.5"}}),
       invalid("ensemble member 'm1' offset_s must be finite and non-negative")},
      {edit({{"[[member]] # m1", "offset_s = nan"}}),
       invalid("ensemble member 'm1' offset_s must be finite and non-negative")},
      {edit({{"[[member]] # m2", "offset_s = inf"}}),
       invalid("ensemble member 'm2' offset_s must be finite and non-negative")},
      {edit({{"[[member]] # m2", "id = \"m1\""}}), invalid("duplicate ensemble member id 'm1'")},
      {edit({{"[[member]] # m2", "file = \"members/m1.onnx\""}}),
       invalid("duplicate ensemble member file 'members/m1.onnx'")},
  });
}

TEST(AudioEnsembleValidationTest, AuxiliaryChecks) {
  expect_failures({
      {edit({{"[auxiliary]", "id = \"\\n\""}}), invalid("auxiliary id must not be empty")},
      {edit({{"[auxiliary]", "file = 'aux\\insects.onnx'"}}), rejected_path("auxiliary file: 'aux\\insects.onnx'")},
      {edit({{"[auxiliary]", "file = \" \""}}), invalid("auxiliary file must not be empty")},
      {edit({{"[auxiliary]", hex_line("sha256", std::string(64, 'x'))}}),
       invalid("auxiliary sha256 must be exactly 64 hexadecimal characters")},
      {edit({{"[auxiliary]", "size_bytes = 0"}}), invalid("auxiliary size_bytes must be greater than 0")},
      {edit({{"[auxiliary]", "input_name = \"\""}}), invalid("auxiliary input_name and output_name must not be empty")},
      {edit({{"[auxiliary]", "output_name = \"\\t\""}}),
       invalid("auxiliary input_name and output_name must not be empty")},
      {edit({{"[auxiliary]", "labels_file = \"aux/../../labels.txt\""}}),
       rejected_path("auxiliary labels_file: 'aux/../../labels.txt'")},
      {edit({{"[auxiliary]", hex_line("labels_sha256", "")}}),
       invalid("auxiliary labels_sha256 must be exactly 64 hexadecimal characters")},
      {edit({{"[auxiliary]", "class_count = 0"}}), invalid("auxiliary class_count must be greater than 0")},
      {edit({{"[auxiliary]", "frames_per_window = 0"}}), invalid("auxiliary frames_per_window must be greater than 0")},
      {edit({{"[auxiliary]", "frame_rate_hz = 0"}}), invalid("auxiliary frame_rate_hz must be finite and positive")},
      {edit({{"[auxiliary]", "frame_rate_hz = 50.0001"}}),
       invalid("auxiliary frame_rate_hz must match the primary frame_rate_hz")},
      {edit({{"[auxiliary]", "offset_s = -0.001"}}), invalid("auxiliary offset_s must be finite and non-negative")},
      {edit({{"[auxiliary]", "offset_s = nan"}}), invalid("auxiliary offset_s must be finite and non-negative")},
      {edit({{"[auxiliary]", "frames_per_window = 101"}}),
       invalid("auxiliary frames_per_window must equal frame_rate_hz × window_duration_s")},
      {without_tables(valid_ensemble_fixture(), "[[auxiliary.merge]]"),
       invalid("auxiliary merge list must not be empty")},
      {edit({{"[[auxiliary.merge]] # cricket", "from = \"\""}}), invalid("auxiliary merge names must not be empty")},
      {edit({{"[[auxiliary.merge]] # katydid", "to = \"  \""}}), invalid("auxiliary merge names must not be empty")},
      {edit({{"[[auxiliary.merge]] # katydid", "to = \"orthoptera\""}}),
       invalid("auxiliary merge target 'orthoptera' appears more than once")},
  });
}

TEST(AudioEnsembleValidationTest, CatalogFamilyEntriesMustBeNonBlankAndUnique) {
  const std::string family_rule = "[catalog].family entries must be non-empty and unique";
  expect_failures({
      {edit({{"[catalog]", "family = [\"Turdidae\", \"Turdidae\"]"}}), invalid(family_rule)},
      {edit({{"[catalog]", "family = [\"Turdidae\", \" \"]"}}), invalid(family_rule)},
      {edit({{"[catalog]", "family = [\"\"]"}}), invalid(family_rule)},
  });
}

TEST(AudioEnsembleValidationTest, TheEarlierCheckWins) {
  expect_failures({
      {edit({{"[ensemble]", "id = \"\""}, {"[ensemble]", "kind = \"other\""}}),
       invalid("[ensemble].id must not be empty")},
      {edit({{"[ensemble]", "class_count = 0"}, {"[ensemble]", "max_classes = 0"}}),
       invalid("[ensemble].class_count must be greater than 0")},
      {edit({{"[ensemble]", "labels_file = \"../l.txt\""}, {"[frontend]", "sample_rate = 0"}}),
       rejected_path("[ensemble].labels_file: '../l.txt'")},
      {edit({{"[frontend]", "sample_rate = 0"}, {"[frontend]", "n_fft = 1"}}),
       invalid("frontend.sample_rate must be greater than 0")},
      {edit({{"[frontend]", "window_duration_s = 0"}, {"[frontend]", "audio_power = 0"}}),
       invalid("frontend.window_duration_s must be finite and positive")},
      {edit({{"[frontend]", "hop_length = 0"}, {"[ensemble]", "frames_per_window = 151"}}),
       invalid("frontend.hop_length must be greater than 0")},
      {edit({{"[ensemble]", "frames_per_window = 151"}, {"[[member]] # m1", "id = \"\""}}),
       invalid("frames_per_window 151 must equal frame_rate_hz 50 × window_duration_s 3")},
      // A member's own checks run before it is compared with earlier members.
      {edit({{"[[member]] # m2", "id = \"m1\""}, {"[[member]] # m2", "input_name = \"\""}}),
       invalid("ensemble member 'm1' input_name and output_name must not be empty")},
      {edit({{"[[member]] # m2", "id = \"m1\""}, {"[[member]] # m2", "file = \"members/m1.onnx\""}}),
       invalid("duplicate ensemble member id 'm1'")},
      {edit({{"[[member]] # m1", "size_bytes = 0"}, {"[[member]] # m2", "id = \"m1\""}}),
       invalid("ensemble member 'm1' size_bytes must be greater than 0")},
      {edit({{"[[member]] # m2", "offset_s = -1"}, {"[auxiliary]", "id = \"\""}}),
       invalid("ensemble member 'm2' offset_s must be finite and non-negative")},
      {edit({{"[auxiliary]", "frame_rate_hz = 25"}, {"[auxiliary.frontend]", "n_fft = 1"}}),
       invalid("auxiliary frame_rate_hz must match the primary frame_rate_hz")},
      {edit({{"[auxiliary.frontend]", "n_fft = 1"}, {"[auxiliary]", "frames_per_window = 101"}}),
       invalid("auxiliary.frontend.n_fft must be at least 2")},
      {edit({{"[[auxiliary.merge]] # cricket", "to = \"tettigoniidae\""}, {"[[auxiliary.merge]] # katydid",
             "from = \"\""}}),
       invalid("auxiliary merge names must not be empty")},
      {edit({{"[auxiliary]", "size_bytes = 0"}, {"[catalog]", "family = [\"\"]"}}),
       invalid("auxiliary size_bytes must be greater than 0")},
  });
}

// Values at the edges of their rules, each of which must load.
TEST(AudioEnsembleValidationTest, BoundaryValuesPass) {
  const std::vector<TomlFixture> passing = {
      edit({{"[ensemble]", "id = \" birds\""}}),
      edit({{"[ensemble]", "confidence_threshold = 0"}}),
      edit({{"[ensemble]", "confidence_threshold = -0.0"}}),
      edit({{"[ensemble]", "confidence_threshold = 1"}}),
      edit({{"[ensemble]", "max_classes = 1"}}),
      edit({{"[ensemble]", "max_classes = 3"}}),
      edit({{"[ensemble]", "inference_batch_size"}}),
      edit({{"[ensemble]", "labels_file = \"./labels.txt\""}}),
      edit({{"[ensemble]", "labels_file = \"meta//labels.txt\""}}),
      edit({{"[ensemble]", "labels_file = \"meta/./labels/\""}}),
      edit({{"[ensemble]", "labels_file = \"...labels\""}}),
      edit({{"[ensemble]", hex_line("labels_sha256", std::string(64, 'F'))}}),
      edit({{"[ensemble]", hex_line("labels_sha256", "0123456789abcdefABCDEF" + std::string(42, '9'))}}),
      edit({{"[ensemble]", "frame_rate_hz = 100"},
            {"[ensemble]", "frames_per_window = 96"},
            {"[frontend]", "window_duration_s = 0.96"},
            {"[auxiliary]", "frame_rate_hz = 100"},
            {"[auxiliary]", "frames_per_window = 200"}}),
      edit({{"[frontend]", "win_length = 512"}}),
      edit({{"[frontend]", "win_length = 1"}}),
      edit({{"[auxiliary.frontend]", "n_fft = 3"}, {"[auxiliary.frontend]", "win_length = 3"},
            {"[auxiliary.frontend]", "filter_columns = 2"}}),
      edit({{"[frontend]", "min_coverage_columns = 300"}}),
      edit({{"[frontend]", "chunk_samples = 512"}}),
      edit({{"[[member]] # m2", "id = \"M1\""}}),
      edit({{"[[member]] # m2", "id = \"m1 \""}}),
      edit({{"[[member]] # m2", "file = \"./members/m1.onnx\""}}),
      edit({{"[[member]] # m1", "offset_s = -0.0"}}),
      edit({{"[auxiliary]", "offset_s = -0.0"}}),
      edit({{"[auxiliary]", "id = \"m1\""}}),
      edit({{"[[auxiliary.merge]] # katydid", "from = \"cricket\""}}),
      edit({{"[[auxiliary.merge]] # katydid", "to = \" orthoptera\""}}),
      without_tables(without_tables(valid_ensemble_fixture(), "[auxiliary"), "[[auxiliary"),
      without_tables(valid_ensemble_fixture(), "[catalog]"),
      edit({{"[catalog]", "family = []"}}),
      edit({{"[catalog]", "family = [\"Turdidae\", \"Turdidae \"]"}}),
  };
  for (std::size_t row = 0; row < passing.size(); ++row) {
    const Result<AudioEnsembleManifest> loaded = audio_ensemble_manifest_from_text(render(passing[row]));
    EXPECT_TRUE(loaded.has_value()) << "row " << row << ": " << loaded.error().display();
  }
}

}  // namespace
}  // namespace quorvel
