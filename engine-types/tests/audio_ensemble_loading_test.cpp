// Loading an ensemble.toml from disk: the file-system failures, the refusal
// of other manifest types, and the whole manifest a valid file gives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio_ensemble_fixture.h"
#include "quorvel/types/audio_ensemble/loader.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::render;
using testing::valid_ensemble_fixture;
using testing::with_root_lines;

// A fresh directory, removed with its contents at the end of the test.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable, named string that
    // ends in them.
    std::string pattern = (fs::temp_directory_path() / "quorvel-ensemble-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // A copy would delete the same directory a second time, possibly while the other object is still
  // in use.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    // With an error code, remove_all reports file-system errors without throwing; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path file = path_ / name;
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // the path is returned. Binary mode keeps them unchanged, and writing to an existing name
    // replaces the old content.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  fs::path path_;
};

// Counterpart of root_frontend_lines: a value changed there must be changed here too. The text
// gives window_duration_s and channel_check_seconds as the integers 3 and 5, so this also expects
// integers to be read into float fields.
CachedSpectrogramConfig expected_root_frontend() {
  return {.sample_rate = 32000,
          .n_fft = 512,
          .win_length = 512,
          .hop_length = 320,
          .filter_rows = 128,
          .filter_columns = 257,
          .chunk_samples = 96000,
          .chunk_columns = 300,
          .window_duration_s = 3.0f,
          .window_columns = 300,
          .min_coverage_columns = 100,
          .audio_power = 1.0f,
          .channel_selection = ChannelSelection::Average,
          .channel_check_seconds = 5.0f,
          .short_window = ShortWindowPolicy::Skip,
          .window_file = "assets/window.bin",
          .window_sha256 = std::string(64, 'b'),
          .filterbank_file = "assets/filterbank.bin",
          .filterbank_sha256 = std::string(64, 'c')};
}

// Counterpart of auxiliary_frontend_lines. channel_selection and short_window take the variants
// that the root front-end does not use, so one load covers both spellings of each.
CachedSpectrogramConfig expected_auxiliary_frontend() {
  return {.sample_rate = 16000,
          .n_fft = 256,
          .win_length = 200,
          .hop_length = 160,
          .filter_rows = 64,
          .filter_columns = 129,
          .chunk_samples = 48000,
          .chunk_columns = 200,
          .window_duration_s = 2.0f,
          .window_columns = 200,
          .min_coverage_columns = 50,
          .audio_power = 0.5f,
          .channel_selection = ChannelSelection::LowerSpectrogramEnergy,
          .channel_check_seconds = 3.0f,
          .short_window = ShortWindowPolicy::Stop,
          .window_file = "aux/window.bin",
          .window_sha256 = std::string(64, '1'),
          .filterbank_file = "aux/filterbank.bin",
          .filterbank_sha256 = std::string(64, '2')};
}

// A blank developer is kept: no provenance rule applies to an ensemble.
ProvenanceRecord expected_provenance() {
  // Fields not set here must still have their defaults after loading, because the whole record is
  // compared.
  ProvenanceRecord provenance;
  provenance.developer = " ";
  provenance.kp5r_relationship = Kp5rRelationship::FirstParty;
  return provenance;
}

// A regional scope without regions is kept: no regional rule applies either.
CatalogMetadata expected_catalog() {
  // The family list keeps the order of the file.
  CatalogMetadata catalog;
  catalog.display_name = "Birds";
  catalog.family = {"Turdidae", "Troglodytidae"};
  catalog.geo_scope = GeoScope::Regional;
  return catalog;
}

// Written out by hand and not derived from the fixture, so that a reading mistake cannot appear on
// both sides. The members are given by position: id, file, digest, size, input name, output name,
// offset and lead_window. 0.3 and 0.7 have no exact float form, so the comparison also needs the
// loaded numbers to round as 0.3f and 0.7f do.
AudioEnsembleManifest expected_manifest() {
  return {
      .id = "birds",
      .kind = "audio_frame_ensemble",
      .version = "1.2",
      .description = "two members",
      .is_default = true,
      .frame_rate_hz = 50.0f,
      .frames_per_window = 150,
      .class_count = 3,
      .confidence_threshold = 0.25f,
      .max_classes = 2,
      .inference_batch_size = 16,
      .combine = EnsembleCombine::Mean,
      .labels_file = "labels.txt",
      .labels_sha256 = std::string(64, 'a'),
      .frontend = expected_root_frontend(),
      .members = {{"m1", "members/m1.onnx", std::string(64, 'd'), 1024, "spec", "frames", 0.0f, false},
                  {"m2", "members/m2.onnx", std::string(64, 'e'), 2048, "mel", "scores", 1.5f, true}},
      .auxiliary = AudioEnsembleAuxiliary{.id = "insects",
                                          .file = "aux/insects.onnx",
                                          .sha256 = std::string(64, 'f'),
                                          .size_bytes = 4096,
                                          .input_name = "audio",
                                          .output_name = "logits",
                                          .labels_file = "aux/labels.txt",
                                          .labels_sha256 = std::string(64, '0'),
                                          .class_count = 2,
                                          .frames_per_window = 100,
                                          .frame_rate_hz = 50.0f,
                                          .offset_s = 0.5f,
                                          .lead_window = true,
                                          .operation = AuxiliaryMergeOp::Max,
                                          .frontend = expected_auxiliary_frontend(),
                                          .merge = {{"cricket", "orthoptera"}, {"katydid", "tettigoniidae"}}},
      .provenance = expected_provenance(),
      .drift_reference = DriftReference{{{"robin", 0.7f}, {"wren", 0.3f}}},
      .catalog = expected_catalog(),
  };
}

TEST(AudioEnsembleLoadingTest, AValidFileGivesTheWholeManifest) {
  // Declared first so that the directory still exists while the file is loaded.
  const ScratchDirectory directory;
  const Result<AudioEnsembleManifest> loaded =
      load_audio_ensemble_manifest(directory.write("ensemble.toml", render(valid_ensemble_fixture())));
  // ASSERT ends the test here on failure, as the next check reads the value. The streamed text is
  // evaluated only when the check fails, so error() is not called on a success.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(*loaded, expected_manifest());
}

TEST(AudioEnsembleLoadingTest, FileSystemFailures) {
  const ScratchDirectory directory;
  // An ordinary file used as a parent directory: a path below it cannot exist, and the test
  // expects the same not-found error as for an absent file.
  const fs::path regular = directory.write("plain.txt", "x");
  fs::create_directory(directory.path() / "ensemble_dir");
  // Error 21 is EISDIR on Linux, the code for reading a directory as a file. In the last row E9
  // opens a three-byte UTF-8 sequence but a quote follows, so the content is not valid UTF-8 and
  // must fail as an io error before any TOML error.
  const std::vector<std::pair<fs::path, QuorvelEngineError>> cases = {
      {directory.path() / "absent.toml", QuorvelEngineError::manifest_not_found(directory.path() / "absent.toml")},
      {regular / "ensemble.toml", QuorvelEngineError::manifest_not_found(regular / "ensemble.toml")},
      {directory.path() / "ensemble_dir", QuorvelEngineError::io("Is a directory (os error 21)")},
      {directory.write("latin1.toml", "[ensemble]\nid = \"caf\xe9\"\n"),
       QuorvelEngineError::io("stream did not contain valid UTF-8")},
  };
  for (const auto& [path, expected] : cases) {
    const Result<AudioEnsembleManifest> loaded = load_audio_ensemble_manifest(path);
    // A success has no error to compare, so the loop stops at the first path that loads.
    ASSERT_FALSE(loaded.has_value()) << path;
    EXPECT_EQ(loaded.error(), expected) << path;
  }
}

TEST(AudioEnsembleLoadingTest, ARootModelOrPipelineKeyIsAnotherManifestType) {
  const ScratchDirectory directory;
  // The key's presence decides, not its type or the rest of the file: a table, an integer and a
  // string are all refused, even next to a complete ensemble. The last row has no ensemble at all
  // and must still give this error, not one about a missing field.
  const std::vector<std::string> refused = {
      render(valid_ensemble_fixture()) + "[model]\nid = \"birds\"\n",
      render(with_root_lines(valid_ensemble_fixture(), {"pipeline = 3"})),
      render(with_root_lines(valid_ensemble_fixture(), {"model = \"birds\""})),
      "[model]\nid = \"birds\"\n",
  };
  for (const std::string& text : refused) {
    // Each round replaces ensemble.toml, so the rows do not affect each other.
    const Result<AudioEnsembleManifest> loaded = load_audio_ensemble_manifest(directory.write("ensemble.toml", text));
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error(), QuorvelEngineError::expected_audio_ensemble_manifest()) << text;
  }
  // A file that is not TOML is never taken for another manifest type.
  const Result<AudioEnsembleManifest> broken =
      load_audio_ensemble_manifest(directory.write("ensemble.toml", "model = \"birds\"\n[ensemble\n"));
  ASSERT_FALSE(broken.has_value());
  // "[ensemble" fills columns 1 to 9, so the parser meets the line break at column 10. The text
  // does begin with a root model key, yet the syntax error has to win.
  EXPECT_EQ(broken.error(),
            QuorvelEngineError::toml("line 2, column 10: Error while parsing table header: expected ']', saw '\\n'"));
}

}  // namespace
}  // namespace quorvel
