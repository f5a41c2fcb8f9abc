/*
 * Checks which entries of a model directory are listed, how each one is described and which
 * warnings the others cause. The main test builds one directory holding many kinds of entry and
 * notes the expected outcome under each entry's name. It then reads the directory itself to put
 * those outcomes in file system order, and compares them with the returned models and the captured
 * log. Smaller tests cover a path that cannot be listed and the embedding facts of an image
 * encoder.
 */
#include "quorvel/core/catalog.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ensemble_fixture.h"
#include "manifest_fixtures.h"
#include "quorvel/types/logging.h"
#include "scratch_dir.h"

namespace quorvel {

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages.
// Fields such as version are not printed, so two models that differ only there look alike in the
// output.
void PrintTo(const ModelInfo& info, std::ostream* out) {
  *out << "{id " << info.id << ", " << debug_name(info.model_type) << ", source " << info.manifest_path << "}";
}

// The level is left out of the text, so a difference in level alone does not show in a failure
// message.
void PrintTo(const LogEvent& event, std::ostream* out) { *out << event.target << ": " << event.message; }

namespace catalog {
namespace {

namespace fs = std::filesystem;
using testing::detector_manifest;
using testing::ScratchDir;
using testing::write_ensemble;

constexpr const char* kTarget = "engine_dispatch::core::catalog";

// Messages must match to the letter, since whole events are compared with the captured ones.
LogEvent warning(std::string message) { return LogEvent{LogLevel::Warn, kTarget, std::move(message), {}}; }

// The names in `dir` in the order the file system yields them.
std::vector<std::string> names_in_listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  // The deleter closes the stream on every way out of the function.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), ::closedir);
  while (const dirent* entry = ::readdir(stream.get())) {
    // The name is copied because the next readdir call may overwrite the entry. Its bytes are kept
    // as they are, so names that are not UTF-8 still match the keys of the expectations.
    const std::string name = entry->d_name;
    // The two dot entries have no expectation and would fail the lookup in the main test.
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// Fields not set here keep their defaults, which is what a manifest without the optional keys
// should give.
ModelInfo detector_info(std::string id, fs::path manifest_path) {
  ModelInfo info;
  info.id = std::move(id);
  info.manifest_path = std::move(manifest_path);
  info.model_type = ModelType::Detector;
  return info;
}

TEST(ListAvailableModelsTest, UnlistableDirectoryGivesEmptyListSilently) {
  const ScratchDir scratch;
  const fs::path plain_file = scratch.write("models.txt", "not a directory");
  // Neither a missing path nor a plain file can be opened as a directory, and both must give an
  // empty list.
  for (const fs::path& model_dir : {scratch.path() / "absent", plain_file}) {
    // Created inside the loop, the capture holds the events of one path only.
    const ScopedLogCapture capture;
    EXPECT_EQ(list_available_models(model_dir), std::vector<ModelInfo>()) << model_dir;
    EXPECT_EQ(capture.events(), std::vector<LogEvent>()) << model_dir;
  }
}

// One entry of the fixture directory and what the listing makes of it.
struct EntryExpectation {
  // At most one of the two is set for an entry; with both empty, it must be passed over in
  // silence.
  std::optional<ModelInfo> listed;
  std::optional<LogEvent> warned;
};

TEST(ListAvailableModelsTest, ListsUsableEntriesInFileSystemOrderAndWarnsAboutTheRest) {
  const ScratchDir scratch;
  const fs::path& root = scratch.path();
  // The map's sorted order plays no part in the result; it is only looked up by name at the end.
  std::map<std::string, EntryExpectation> expected;

  // The directory name wins over the id the manifest declares.
  const fs::path det_manifest = scratch.write("det/manifest.toml", detector_manifest("other"));
  expected["det"].listed = detector_info("det", det_manifest);

  // This manifest sets the optional keys, and each must reach the listing. The subtype also
  // changes the model type from Detector to OverheadDetector.
  ModelInfo overhead = detector_info(
      "aerial", scratch.write("aerial/manifest.toml",
                              detector_manifest("aerial",
                                                "subtype = \"overhead\"\ndefault = true\nversion = \"1.2\"\n"
                                                "description = \"from above\"\nonnx_size_bytes = 42\n"
                                                "onnx_sha256 = \"ab\"\n")));
  overhead.model_type = ModelType::OverheadDetector;
  overhead.is_default = true;
  overhead.version = "1.2";
  overhead.description = "from above";
  overhead.onnx_size_bytes = 42;
  overhead.onnx_sha256 = "ab";
  expected["aerial"].listed = overhead;

  // A link to a model directory is listed like the directory, under the link's name.
  fs::create_directory_symlink(root / "det", root / "det-link");
  // The path goes through the link and is not resolved to det/manifest.toml.
  expected["det-link"].listed = detector_info("det-link", root / "det-link" / "manifest.toml");

  // A directory name that is not UTF-8 gives way to the declared id.
  expected["\xff"].listed = detector_info("latin", scratch.write("\xff/manifest.toml", detector_manifest("latin")));

  // For an ensemble too the directory name becomes the id, and the path points at ensemble.toml.
  ModelInfo ensemble;
  ensemble.id = "birds-dir";
  ensemble.manifest_path =
      write_ensemble(scratch, "birds-dir", "version = \"1.2\"\ndescription = \"two members\"\ndefault = true\n") /
      "ensemble.toml";
  ensemble.model_type = ModelType::AudioClassifier;
  ensemble.is_default = true;
  ensemble.version = "1.2";
  ensemble.description = "two members";
  expected["birds-dir"].listed = ensemble;

  ModelInfo latin_ensemble;
  latin_ensemble.id = "birds";
  // The byte 0xFE never occurs in valid UTF-8, so this ensemble is listed under the id birds and
  // not under its directory name.
  latin_ensemble.manifest_path = write_ensemble(scratch, "\xfe") / "ensemble.toml";
  latin_ensemble.model_type = ModelType::AudioClassifier;
  expected["\xfe"].listed = latin_ensemble;

  // The file name decides how the content is read: a detector manifest stored as ensemble.toml is
  // refused, not listed as a detector.
  scratch.write("not-ensemble/ensemble.toml", detector_manifest("not-ensemble"));
  expected["not-ensemble"].warned =
      warning("skipping unloadable audio ensemble " + (root / "not-ensemble/ensemble.toml").string() +
              ": Expected audio frame ensemble manifest ([ensemble] section), found another manifest type");

  scratch.write("both/manifest.toml", detector_manifest("both"));
  // An empty file is enough, because the warning depends on both files existing and not on what
  // they hold.
  scratch.write("both/ensemble.toml", "");
  expected["both"].warned = warning("skipping ambiguous model directory " + (root / "both").string() +
                                    ": both manifest.toml and ensemble.toml exist");

  // Placed in front, the key stands at the top level of the TOML; after a table header it would
  // belong to that table.
  scratch.write("pipe/manifest.toml", "pipeline = 1\n" + detector_manifest("pipe"));
  expected["pipe"].warned = warning("skipping unloadable manifest " + (root / "pipe/manifest.toml").string() +
                                    ": Expected model manifest ([model] section), found pipeline manifest");

  // A FIFO is refused at once instead of waiting for a writer.
  fs::create_directories(root / "fifo");
  ASSERT_EQ(::mkfifo((root / "fifo/manifest.toml").c_str(), 0600), 0);
  expected["fifo"].warned = warning("skipping unloadable manifest " + (root / "fifo/manifest.toml").string() +
                                    ": IO error: not a regular file");

  // Nothing named gone is ever created, so following the link fails with error 2, and the entry
  // itself is reported before any manifest is looked for.
  fs::create_directory_symlink(root / "gone", root / "dangling");
  expected["dangling"].warned = warning("skipping entry with unreadable metadata " + (root / "dangling").string() +
                                        ": No such file or directory (os error 2)");

  fs::create_directories(root / "loop-manifest");
  // The relative target is resolved from the link's own directory, so the link points at itself.
  // Following it fails with error 40 on Linux, which is different from the file being absent and
  // so earns a warning.
  fs::create_symlink("manifest.toml", root / "loop-manifest/manifest.toml");
  expected["loop-manifest"].warned =
      warning("skipping manifest with unreadable existence-check " + (root / "loop-manifest/manifest.toml").string() +
              ": Too many levels of symbolic links (os error 40)");

  // The valid manifest does not save this directory: while the check for ensemble.toml fails, it
  // cannot be told whether both files exist.
  scratch.write("loop-ensemble/manifest.toml", detector_manifest("loop-ensemble"));
  fs::create_symlink("ensemble.toml", root / "loop-ensemble/ensemble.toml");
  expected["loop-ensemble"].warned =
      warning("skipping ensemble with unreadable existence-check " + (root / "loop-ensemble/ensemble.toml").string() +
              ": Too many levels of symbolic links (os error 40)");

  // Skipped without a word: a directory holding neither file, and a plain file.
  fs::create_directories(root / "empty");
  // Even silent entries need a key, or the lookup below would stop the test.
  expected["empty"] = {};
  scratch.write("README.md", "models live here");
  expected["README.md"] = {};

  std::vector<ModelInfo> expected_models;
  std::vector<LogEvent> expected_warnings;
  // The order depends on the file system, so it is read back rather than assumed, and only once
  // all entries exist, since adding one may change it.
  for (const std::string& name : names_in_listing_order(root)) {
    // Stops at an entry that was created without an expectation, before at() would throw for it.
    ASSERT_TRUE(expected.contains(name)) << name;
    const EntryExpectation& entry = expected.at(name);
    if (entry.listed) expected_models.push_back(*entry.listed);
    if (entry.warned) expected_warnings.push_back(*entry.warned);
  }

  // The capture starts after the setup, so it holds just what the listing logs. Comparing whole
  // vectors also catches extra warnings and a wrong order.
  const ScopedLogCapture capture;
  EXPECT_EQ(list_available_models(root), expected_models);
  EXPECT_EQ(capture.events(), expected_warnings);
}

TEST(ListAvailableModelsTest, DescribesImageEncodersWithTheirEmbeddingFacts) {
  const ScratchDir scratch;
  const std::string encoder =
      "[model]\nid = \"enc\"\nformat = \"onnx\"\nfile = \"model.onnx\"\n"
      "onnx_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
      "[preprocessing]\nmethod = \"resize\"\ninput_size = [32, 32]\nlayout = \"nchw\"\nnormalization = \"imagenet\"\n"
      "[inference]\nstrategy = \"single\"\n"
      "[postprocessing]\nmethod = \"embedding\"\nnormalize = false\n"
      "[embedding]\nversion = \"enc-v1\"\ndim = 512\n";
  const fs::path manifest_path = scratch.write("enc/manifest.toml", encoder);

  // The version and dimension come from the [embedding] table, while normalized comes from the
  // normalize key under [postprocessing].
  ModelInfo expected;
  expected.id = "enc";
  expected.manifest_path = manifest_path;
  expected.model_type = ModelType::ImageEncoder;
  expected.onnx_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  expected.embedding_version = "enc-v1";
  expected.embedding_dim = 512;
  expected.normalized = false;
  // Without a declared metric, an encoder whose vectors are not normalised compares by dot product.
  expected.metric = EmbeddingMetric::Dot;
  EXPECT_EQ(list_available_models(scratch.path()), std::vector<ModelInfo>{expected});
}

}  // namespace
}  // namespace catalog
}  // namespace quorvel
