/*
 * Loads pipeline manifests from text written to a temporary file and compares the outcome as a
 * whole value, either the parsed manifest or the exact error. The refusal table starts from one
 * valid text, applies a case's edits to it and expects a single error, so it also fixes which
 * check is reported first when a text has two faults. The remaining tests cover what the loader
 * accepts and what it reports for paths that cannot be read as a file.
 */
#include "quorvel/types/manifest/pipeline_manifest.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "manifest_test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::TextEdit;
using E = QuorvelEngineError;

constexpr const char* kPipeline = R"([pipeline]
id = "birds"

[[pipeline.steps]]
role = "detector"
model = "det"

[[pipeline.steps]]
role = "classifier"
model = "cls"
crop_from = "detector"
)";

// The directory is a local, so it outlives the load in the return statement.
Result<PipelineManifest> load_text(const std::string& text) {
  TempDir dir;
  return load_pipeline_manifest(dir.write("pipeline.toml", text));
}

// One row: the edits applied to kPipeline and the complete error, kind and text, that loading must
// then give.
struct PipelineCase {
  const char* name;
  std::vector<TextEdit> edits;
  QuorvelEngineError expected;

  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in place
  // of the object's raw bytes.
  friend void PrintTo(const PipelineCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class RefusesPipeline : public ::testing::TestWithParam<PipelineCase> {};

// ASSERT_FALSE ends the test when a manifest loads after all, so error() is not asked of a
// success.
TEST_P(RefusesPipeline, WithTheFirstFailingCheck) {
  const Result<PipelineManifest> loaded = load_text(testing::edited(kPipeline, GetParam().edits));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), GetParam().expected) << loaded.error().display();
}

E invalid(const char* text) { return E::invalid_pipeline_manifest(text); }

// An edit with an empty first text adds its second text at the end. SyntaxError leaves "id = ",
// five characters, so the unexpected newline is at column 6. WithoutSteps lacks the field and
// fails as TOML, while EmptySteps has "steps = []", gets past that stage and fails the detector
// count with 0. RoleBeforeCount has two detectors and a tracker: the unknown role wins over the
// count. CatalogBeforeProvenance has a blank display_name and a blank developer, and the first is
// reported.
INSTANTIATE_TEST_SUITE_P(
    PipelineTable, RefusesPipeline,
    ::testing::Values(
        PipelineCase{"ModelManifestInstead",
                     {{"[pipeline]\nid = \"birds\"\n", "[model]\nid = \"m\"\n"}},
                     E::expected_pipeline_manifest()},
        PipelineCase{"RootModelString", {{"[pipeline]", "model = \"x\"\n[pipeline]"}}, E::expected_pipeline_manifest()},
        PipelineCase{"SyntaxError",
                     {{"id = \"birds\"", "id = "}},
                     E::toml("line 2, column 6: Error while parsing key-value pair: expected value, saw '\\n'")},
        PipelineCase{"WithoutSteps",
                     {{"[[pipeline.steps]]\nrole = \"detector\"\nmodel = \"det\"\n", ""},
                      {"[[pipeline.steps]]\nrole = \"classifier\"\nmodel = \"cls\"\ncrop_from = \"detector\"\n", ""}},
                     E::toml("line 1, column 1: missing field `steps` (key `pipeline`)")},
        PipelineCase{"StepWithoutModel",
                     {{"model = \"det\"\n", ""}},
                     E::toml("line 4, column 1: missing field `model` (key `pipeline.steps[0]`)")},
        PipelineCase{"DetectorWithCropFrom",
                     {{"model = \"det\"", "model = \"det\"\ncrop_from = \"detector\""}},
                     invalid("detector pipeline steps cannot set crop_from")},
        PipelineCase{"CropFromOtherCase",
                     {{"crop_from = \"detector\"", "crop_from = \"Detector\""}},
                     invalid("classifier crop_from must be 'detector', got 'Detector'")},
        PipelineCase{
            "RoleOtherCase", {{"\"detector\"", "\"Detector\""}}, invalid("Unknown pipeline step role: 'Detector'")},
        PipelineCase{"RoleWithSpace",
                     {{"role = \"classifier\"", "role = \" detector\""}},
                     invalid("Unknown pipeline step role: ' detector'")},
        PipelineCase{"RoleBeforeCount",
                     {{"role = \"classifier\"", "role = \"detector\""},
                      {"crop_from = \"detector\"\n", ""},
                      {"", "[[pipeline.steps]]\nrole = \"tracker\"\nmodel = \"t\"\n"}},
                     invalid("Unknown pipeline step role: 'tracker'")},
        PipelineCase{"TwoDetectors",
                     {{"role = \"classifier\"", "role = \"detector\""}, {"crop_from = \"detector\"\n", ""}},
                     invalid("Pipeline must have exactly one detector step, found 2")},
        PipelineCase{"EmptySteps",
                     {{"id = \"birds\"", "id = \"birds\"\nsteps = []"},
                      {"[[pipeline.steps]]\nrole = \"detector\"\nmodel = \"det\"\n", ""},
                      {"[[pipeline.steps]]\nrole = \"classifier\"\nmodel = \"cls\"\ncrop_from = \"detector\"\n", ""}},
                     invalid("Pipeline must have exactly one detector step, found 0")},
        PipelineCase{
            "CatalogBeforeProvenance",
            {{"id = \"birds\"", "id = \"birds\"\ndisplay_name = \"\""}, {"", "[provenance]\ndeveloper = \" \"\n"}},
            invalid("display_name must not be empty or whitespace")},
        PipelineCase{"Provenance",
                     {{"", "[provenance]\nkp5r_relationship = \"First_Party\"\n"}},
                     invalid("Unknown kp5r_relationship: 'First_Party' (expected 'first_party', 'third_party', or "
                             "'unverified')")}),
    CaseName());

TEST(LoadPipelineManifest, KeepsStepsInFileOrder) {
  // These edits are all accepted: a table [Model], which differs from the refused [model] by case,
  // the unlisted keys description and threshold, an empty id, an empty model name, a second
  // classifier without crop_from and an empty [provenance].
  const Result<PipelineManifest> loaded = load_text(testing::edited(
      kPipeline, {{"[pipeline]", "[Model]\nx = 1\n[pipeline]"},
                  {"id = \"birds\"", "id = \"\"\ndescription = \"ignored\""},
                  {"", "[[pipeline.steps]]\nrole = \"classifier\"\nmodel = \"\"\nthreshold = 0.5\n[provenance]\n"}}));
  ASSERT_TRUE(loaded) << loaded.error().display();
  // The empty [provenance] table compares equal to a default record, and the classifier that sets
  // crop_from equals a step given by role and model alone.
  const PipelineManifest expected{
      "",
      {{PipelineRole::Detector, "det"}, {PipelineRole::Classifier, "cls"}, {PipelineRole::Classifier, ""}},
      CatalogMetadata{},
      ProvenanceRecord{}};
  EXPECT_EQ(*loaded, expected);
}

// A missing file, here under a missing directory too, has an error of its own that carries the
// path; a directory exists, so it ends in the system's Io error instead.
TEST(LoadPipelineManifest, FileSystemFailures) {
  TempDir dir;
  const std::filesystem::path missing = dir.path() / "p" / "pipeline.toml";
  const Result<PipelineManifest> absent = load_pipeline_manifest(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), E::manifest_not_found(missing));
  const Result<PipelineManifest> directory = load_pipeline_manifest(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), E::io(std::string("Is a directory (os error 21)")));
}

}  // namespace
}  // namespace quorvel
