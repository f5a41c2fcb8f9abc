/*
 * Checks how an Engine reads pipeline manifests from the model directory and keeps them by id.
 * Each test writes a pipeline.toml, asks load_pipeline_by_id to read and register it, and compares
 * what get_pipeline returns with a manifest built in code. Lookups do not read the disk, so a
 * pipeline has to be loaded or registered before it can be found. The failure cases check that a
 * bad id, a missing file or a wrong manifest gives its own error.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Must describe the same steps in the same order as pipeline() below, because the tests compare
// the parsed file with that value. The id is separate from the directory the text is written to.
std::string pipeline_toml(const std::string& id, const std::string& classifier = "cls") {
  return "[pipeline]\nid = \"" + id +
         "\"\n\n[[pipeline.steps]]\nrole = \"detector\"\nmodel = \"det\"\n\n"
         "[[pipeline.steps]]\nrole = \"classifier\"\nmodel = \"" +
         classifier + "\"\n";
}

// The classifier name is the part the replacement test varies, to tell one registration of the
// same id from the next.
PipelineManifest pipeline(const std::string& id, const std::string& classifier = "cls") {
  return PipelineManifest{
      id, {{PipelineRole::Detector, "det"}, {PipelineRole::Classifier, classifier}}, CatalogMetadata{}, std::nullopt};
}

class EnginePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = create_engine(config_for(directory_));
    ASSERT_NE(engine_, nullptr);
  }

  // Declared before the engine so that it is destroyed after it.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(EnginePipelineTest, ReadsRegistersAndReturnsACopy) {
  directory_.write("p1/pipeline.toml", pipeline_toml("p1"));
  auto registered = engine_->load_pipeline_by_id("p1");
  ASSERT_TRUE(registered) << registered.error().display();
  auto found = engine_->get_pipeline("p1");
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, pipeline("p1"));
}

TEST_F(EnginePipelineTest, AnUnregisteredIdIsNotFound) {
  auto found = engine_->get_pipeline("never");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().display(), "Pipeline 'never' not found");
}

// The map is keyed by the manifest's own id: a directory whose manifest
// declares another id registers it under that id, and a request under the
// directory's name is not found.
TEST_F(EnginePipelineTest, APipelineWhoseIdDiffersFromItsDirectoryIsRegisteredUnderItsOwnId) {
  directory_.write("p1/pipeline.toml", pipeline_toml("p2"));
  auto registered = engine_->load_pipeline_by_id("p1");
  ASSERT_TRUE(registered) << registered.error().display();
  auto requested = engine_->get_pipeline("p1");
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().display(), "Pipeline 'p1' not found");
  auto declared = engine_->get_pipeline("p2");
  ASSERT_TRUE(declared) << declared.error().display();
  EXPECT_EQ(*declared, pipeline("p2"));
}

TEST_F(EnginePipelineTest, ALaterRegistrationReplacesTheEarlierOne) {
  directory_.write("p/pipeline.toml", pipeline_toml("p", "first"));
  ASSERT_TRUE(engine_->load_pipeline_by_id("p"));
  directory_.write("p/pipeline.toml", pipeline_toml("p", "second"));
  ASSERT_TRUE(engine_->load_pipeline_by_id("p"));
  // The second load reads the file again although "p" is already registered; a cached result would
  // still name "first".
  EXPECT_EQ(*engine_->get_pipeline("p"), pipeline("p", "second"));

  // A manifest handed over directly goes into the same map as one read from disk, so it replaces
  // the entry as well.
  ASSERT_TRUE(engine_->register_pipeline_manifest(pipeline("p", "third")));
  EXPECT_EQ(*engine_->get_pipeline("p"), pipeline("p", "third"));
}

TEST_F(EnginePipelineTest, AFailedReadKeepsTheEarlierRegistration) {
  directory_.write("p/pipeline.toml", pipeline_toml("p"));
  ASSERT_TRUE(engine_->load_pipeline_by_id("p"));
  // Valid TOML, but with a [model] table where a [pipeline] table is expected, so the read fails
  // on the kind of manifest.
  directory_.write("p/pipeline.toml", "[model]\nid = \"p\"\n");
  auto reread = engine_->load_pipeline_by_id("p");
  ASSERT_FALSE(reread);
  EXPECT_EQ(reread.error(), QuorvelEngineError::expected_pipeline_manifest());
  // The earlier entry survives because a failed read does not touch the map.
  EXPECT_EQ(*engine_->get_pipeline("p"), pipeline("p"));
}

TEST_F(EnginePipelineTest, RefusesUnsafeIdsBeforeReadingAnything) {
  // A real pipeline is in place so that "x/../p", which reduces to "p", has something to point at.
  // The error must come from the id's text and not from a missing file.
  directory_.write("p/pipeline.toml", pipeline_toml("p"));
  struct UnsafeCase {
    std::string id;
    std::string text;
  };
  for (const UnsafeCase& unsafe : std::vector<UnsafeCase>{
           {"../p", "model_id: parent directory traversal not allowed: '../p'"},
           {"..", "model_id: parent directory traversal not allowed: '..'"},
           {"x/../p", "model_id: parent directory traversal not allowed: 'x/../p'"},
           {"/p", "model_id: absolute path not allowed: '/p'"},
           {"q\\p", "model_id: path separators not allowed: 'q\\p'"},
       }) {
    auto loaded = engine_->load_pipeline_by_id(unsafe.id);
    ASSERT_FALSE(loaded) << unsafe.id;
    // The whole message is compared, so each id must be refused by the intended rule: "x/../p"
    // contains separators too, but is reported as parent traversal.
    EXPECT_EQ(loaded.error(), QuorvelEngineError::path_traversal(unsafe.text));
  }
}

TEST_F(EnginePipelineTest, AMissingFileIsReportedWithItsPath) {
  auto loaded = engine_->load_pipeline_by_id("absent");
  ASSERT_FALSE(loaded);
  // The id is a valid one, so the request gets past the id checks and the error carries the full
  // path that was tried.
  EXPECT_EQ(loaded.error(), QuorvelEngineError::manifest_not_found(directory_.root() / "absent" / "pipeline.toml"));
}

TEST(EnginePipelineTeardownTest, ANewEngineStartsWithoutTheOldRegistrations) {
  ModelDirectory directory;
  directory.write("p/pipeline.toml", pipeline_toml("p"));
  {
    // The inner scope destroys this engine before the next one is created.
    auto engine = create_engine(config_for(directory));
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->load_pipeline_by_id("p"));
  }
  auto engine = create_engine(config_for(directory));
  ASSERT_NE(engine, nullptr);
  // The file is still on disk, so "not found" shows both that the registrations went with the old
  // engine and that a lookup does not load.
  EXPECT_EQ(engine->get_pipeline("p").error(), QuorvelEngineError::pipeline_not_found("p"));
}

}  // namespace
}  // namespace quorvel::testing
