/*
 * Checks verify_model, which compares a model's files with the sizes and SHA-256 digests declared
 * in its manifest. A mismatch is a successful call with a VerifyResult that describes it, while a
 * bad id, a missing manifest or an unreadable file is an error. The tests write a catalog folder
 * into a ScratchDir, call verify_model with the folder and an id, and compare the whole outcome.
 * Single-model manifests come first, then ensembles, whose assets are checked in a fixed order.
 */
#include "quorvel/core/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ensemble_fixture.h"
#include "manifest_fixtures.h"
#include "scratch_dir.h"

namespace quorvel {

// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of VerifyResult. In the anonymous namespace below it would not be found, and failures would be
// printed without the readable outcome.
void PrintTo(const VerifyResult& result, std::ostream* out) {
  std::visit(
      [out](const auto& outcome) {
        using Outcome = std::decay_t<decltype(outcome)>;
        // The branches are constexpr because only the two mismatch types have expected and actual.
        // With a plain if, the visitor would not compile for Ok and NoChecksum.
        if constexpr (std::is_same_v<Outcome, VerifyResult::Ok>) *out << "Ok";
        if constexpr (std::is_same_v<Outcome, VerifyResult::NoChecksum>) *out << "NoChecksum";
        if constexpr (std::is_same_v<Outcome, VerifyResult::SizeMismatch>) {
          *out << "SizeMismatch{" << outcome.expected << ", " << outcome.actual << "}";
        }
        if constexpr (std::is_same_v<Outcome, VerifyResult::ChecksumMismatch>) {
          *out << "ChecksumMismatch{" << outcome.expected << ", " << outcome.actual << "}";
        }
      },
      result.outcome);
}

namespace catalog {
namespace {

namespace fs = std::filesystem;
using testing::declared_digest;
using testing::detector_manifest;
using testing::ScratchDir;
using testing::write_ensemble;

// The model file of every case below, and its SHA-256.
constexpr std::string_view kModelBytes = "onnx";
// The lower-case spelling matters, since digests are compared as text: the upper-case case below
// is reported as a mismatch although it names the same value.
constexpr std::string_view kModelDigest = "87e93f89f2be0db364e8be052f79f389e6c2da239831922e24513288af522a43";

struct OutcomeCase {
  std::string name;
  std::string model_lines;  // extra [model] keys
  // False leaves only the manifest on disk. NoChecksum is then still expected, so the file is not
  // needed when nothing is declared about it.
  bool write_model_file;
  VerifyResult expected;
};

TEST(VerifyModelTest, ReportsTheFirstMismatchOfAModelFile) {
  const std::string digest_line = "onnx_sha256 = \"" + std::string(kModelDigest) + "\"\n";
  // Has the length and alphabet of a real digest, so it is the comparison that rejects it and not
  // its form.
  const std::string wrong_digest = std::string(64, '0');
  const std::vector<OutcomeCase> cases = {
      {"neither declared, file missing", "", false, {VerifyResult::NoChecksum{}}},
      {"size and digest match", "onnx_size_bytes = 4\n" + digest_line, true, {VerifyResult::Ok{}}},
      {"only the size, matching", "onnx_size_bytes = 4\n", true, {VerifyResult::Ok{}}},
      {"only the digest, matching", digest_line, true, {VerifyResult::Ok{}}},
      // The size is checked first, so the wrong digest is never looked at.
      {"size and digest wrong",
       "onnx_size_bytes = 5\nonnx_sha256 = \"" + wrong_digest + "\"\n",
       true,
       {VerifyResult::SizeMismatch{5, 4}}},
      {"digest wrong",
       "onnx_size_bytes = 4\nonnx_sha256 = \"" + wrong_digest + "\"\n",
       true,
       {VerifyResult::ChecksumMismatch{wrong_digest, std::string(kModelDigest)}}},
      {"digest in upper case",
       "onnx_sha256 = \"87E93F89F2BE0DB364E8BE052F79F389E6C2DA239831922E24513288AF522A43\"\n",
       true,
       {VerifyResult::ChecksumMismatch{"87E93F89F2BE0DB364E8BE052F79F389E6C2DA239831922E24513288AF522A43",
                                       std::string(kModelDigest)}}},
  };
  for (const OutcomeCase& outcome : cases) {
    // Each case gets its own folder, so a model file written for one case cannot satisfy another.
    const ScratchDir scratch;
    scratch.write("m/manifest.toml", detector_manifest("m", outcome.model_lines));
    if (outcome.write_model_file) scratch.write("m/model.onnx", kModelBytes);
    const Result<VerifyResult> verified = verify_model(scratch.path(), "m");
    ASSERT_TRUE(verified.has_value()) << outcome.name << ": " << verified.error().display();
    EXPECT_EQ(*verified, outcome.expected) << outcome.name;
  }
}

TEST(VerifyModelTest, ChecksOnlyTheSizeWhenNoDigestIsDeclared) {
  // A directory in place of the model file cannot be hashed, so Ok shows that nothing was read.
  const ScratchDir scratch;
  // The name model.onnx is taken by a directory, which has a size to compare but no contents to
  // read.
  fs::create_directories(scratch.path() / "m/model.onnx");
  struct stat metadata {};
  // The size of a directory depends on the file system, so it is asked for here and not written as
  // a constant.
  ASSERT_EQ(::stat((scratch.path() / "m/model.onnx").c_str(), &metadata), 0);
  scratch.write("m/manifest.toml",
                detector_manifest("m", "onnx_size_bytes = " + std::to_string(metadata.st_size) + "\n"));
  const Result<VerifyResult> verified = verify_model(scratch.path(), "m");
  ASSERT_TRUE(verified.has_value()) << verified.error().display();
  EXPECT_EQ(*verified, VerifyResult{VerifyResult::Ok{}});
}

TEST(VerifyModelTest, IgnoresTheHalfPrecisionFile) {
  const ScratchDir scratch;
  scratch.write("m/manifest.toml",
                detector_manifest("m", "file_fp16 = \"model_fp16.onnx\"\nonnx_size_bytes = 4\nonnx_sha256 = \"" +
                                           std::string(kModelDigest) + "\"\n"));
  scratch.write("m/model.onnx", kModelBytes);
  // Both the size and the digest of this file differ from the declared ones, so the result could
  // not be Ok if it were checked against them.
  scratch.write("m/model_fp16.onnx", "a different, longer file");
  const Result<VerifyResult> verified = verify_model(scratch.path(), "m");
  ASSERT_TRUE(verified.has_value()) << verified.error().display();
  EXPECT_EQ(*verified, VerifyResult{VerifyResult::Ok{}});
}

// One failing call. The cases share a single scratch folder, which works because their model ids
// differ.
struct FailureCase {
  std::string name;
  std::string model_id;
  std::string manifest;  // written to <id>/manifest.toml unless empty
  std::string expected_message;
};

// The unsafe ids have no manifest either, yet they are reported as traversal or absolute paths and
// not as missing manifests, so the id has to be checked before the lookup.
TEST(VerifyModelTest, FailsOnUnsafeIdsMissingManifestsAndUnreadableFiles) {
  const ScratchDir scratch;
  const std::vector<FailureCase> cases = {
      {"parent traversal", "../m", "",
       "Path traversal or absolute path rejected: model_id: parent directory traversal not allowed: '../m'"},
      {"absolute id", "/etc", "",
       "Path traversal or absolute path rejected: model_id: absolute path not allowed: '/etc'"},
      {"no manifest", "absent", "", "Model manifest not found: " + (scratch.path() / "absent/manifest.toml").string()},
      // A declared digest needs the file: its absence is an error, not a mismatch.
      {"digest but no file", "nofile", detector_manifest("nofile", "onnx_sha256 = \"" + std::string(64, 'a') + "\"\n"),
       "IO error: No such file or directory (os error 2)"},
      {"size but no file", "nosize", detector_manifest("nosize", "onnx_size_bytes = 4\n"),
       "IO error: No such file or directory (os error 2)"},
  };
  for (const FailureCase& failure : cases) {
    // The unsafe ids come with an empty manifest text, which also keeps the test from writing to
    // ../m or /etc.
    if (!failure.manifest.empty()) scratch.write(failure.model_id + "/manifest.toml", failure.manifest);
    const Result<VerifyResult> verified = verify_model(scratch.path(), failure.model_id);
    ASSERT_FALSE(verified.has_value()) << failure.name;
    EXPECT_EQ(verified.error().display(), failure.expected_message) << failure.name;
  }
}

// Names only the kind of outcome. The sizes and digests that belong to it depend on the files and
// are worked out in the loop below.
enum class Expected { Ok, SizeMismatch, ChecksumMismatch };

// Files of the ensemble fixture to replace before verifying, and the outcome.
struct EnsembleCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> replaced_files;  // asset, new contents
  Expected expected;
  // Empty when the outcome is Ok, and otherwise the asset that has to be reported.
  std::string mismatched_asset;
};

TEST(VerifyModelTest, ChecksEnsembleAssetsInOrderAndStopsAtTheFirstMismatch) {
  // Two cases break two assets at once to pin the order. A changed labels.txt is reported before
  // the shortened members/m1.onnx, so each asset's size and digest are both checked before the
  // next asset. In the same way members/m2.onnx comes before aux/labels.txt.
  const std::vector<EnsembleCase> cases = {
      {"untouched", {}, Expected::Ok, ""},
      // Same length, other bytes: only the digest can tell.
      {"labels changed",
       {{"labels.txt", "contents of labels.tx!"}, {"members/m1.onnx", "short"}},
       Expected::ChecksumMismatch,
       "labels.txt"},
      {"filterbank changed",
       {{"assets/filterbank.bin", "contents of assets/filterbank.bi!"}},
       Expected::ChecksumMismatch,
       "assets/filterbank.bin"},
      // The second member's size is wrong; the auxiliary model, checked later, is wrong too.
      {"second member truncated",
       {{"members/m2.onnx", "contents"}, {"aux/labels.txt", "changed"}},
       Expected::SizeMismatch,
       "members/m2.onnx"},
      {"member digest wrong",
       {{"members/m1.onnx", "contents of members/m1.onn!"}},
       Expected::ChecksumMismatch,
       "members/m1.onnx"},
      {"auxiliary window changed",
       {{"aux/window.bin", "contents of aux/window.bi!"}},
       Expected::ChecksumMismatch,
       "aux/window.bin"},
      {"auxiliary network grown",
       {{"aux/insects.onnx", "contents of aux/insects.onnx, and more"}},
       Expected::SizeMismatch,
       "aux/insects.onnx"},
  };
  for (const EnsembleCase& ensemble_case : cases) {
    const ScratchDir scratch;
    const fs::path entry = write_ensemble(scratch, "birds");
    std::map<std::string, std::string> declared_digests;
    // The digests have to be taken before any file is replaced, because they stand for what the
    // manifest declares. After the next loop the same call gives the digest of the new contents.
    for (const std::string& asset : testing::kEnsembleAssets) declared_digests[asset] = declared_digest(entry / asset);
    for (const auto& [asset, contents] : ensemble_case.replaced_files)
      scratch.write(fs::path("birds") / asset, contents);

    VerifyResult expected{VerifyResult::Ok{}};
    const std::string& asset = ensemble_case.mismatched_asset;
    if (ensemble_case.expected == Expected::SizeMismatch) {
      // The fixture fills an asset with the words "contents of" and its name. For members/m2.onnx
      // that makes 12 + 15 = 27 bytes, while the replacement has 8, so SizeMismatch{27, 8} is
      // expected.
      const std::uint64_t declared_size = std::string("contents of " + asset).size();
      expected = {VerifyResult::SizeMismatch{declared_size, fs::file_size(entry / asset)}};
    } else if (ensemble_case.expected == Expected::ChecksumMismatch) {
      // The first value was saved before the replacement, and the second is computed from the file
      // as it is now.
      expected = {VerifyResult::ChecksumMismatch{declared_digests.at(asset), declared_digest(entry / asset)}};
    }
    const Result<VerifyResult> verified = verify_model(scratch.path(), "birds");
    ASSERT_TRUE(verified.has_value()) << ensemble_case.name << ": " << verified.error().display();
    EXPECT_EQ(*verified, expected) << ensemble_case.name;
  }
}

TEST(VerifyModelTest, FailsOnAmbiguousUnreadableOrInvalidEnsembles) {
  const ScratchDir scratch;
  write_ensemble(scratch, "both");
  // A valid single-model manifest beside the ensemble one makes the folder ambiguous, which is an
  // error and not a choice of one of them.
  scratch.write("both/manifest.toml", detector_manifest("both"));
  write_ensemble(scratch, "missing-member");
  fs::remove(scratch.path() / "missing-member/members/m2.onnx");
  // The file name says ensemble but the contents describe a detector, so the kind has to be
  // decided from what was parsed.
  scratch.write("other-kind/ensemble.toml", detector_manifest("other-kind"));
  fs::create_directories(scratch.path() / "loop");
  // A relative link target is resolved from the link's own folder, so this link points to itself
  // and opening it fails with too many levels of links. The case shows that such a failure is
  // passed on and not reported as a missing manifest.
  fs::create_symlink("ensemble.toml", scratch.path() / "loop/ensemble.toml");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"both", "Invalid audio frame ensemble manifest: model directory '" + (scratch.path() / "both").string() +
                   "' contains both manifest.toml and ensemble.toml"},
      {"missing-member", "IO error: No such file or directory (os error 2)"},
      {"other-kind", "Expected audio frame ensemble manifest ([ensemble] section), found another manifest type"},
      {"loop", "IO error: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [model_id, expected_message] : cases) {
    const Result<VerifyResult> verified = verify_model(scratch.path(), model_id);
    ASSERT_FALSE(verified.has_value()) << model_id;
    EXPECT_EQ(verified.error().display(), expected_message) << model_id;
  }
}

}  // namespace
}  // namespace catalog
}  // namespace quorvel
