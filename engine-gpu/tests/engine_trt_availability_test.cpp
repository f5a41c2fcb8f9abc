/*
 * Tests how TensorRT is judged available, from the single rules up to the engine's own answer. The
 * first tests cover the search order, the library lookup and the discovery of a complete runtime,
 * using empty planted files in a temporary folder. The next two cover the disable variable and the
 * minimum compute capability. The last creates engines with these inputs combined and reads
 * trt_available. Several tests override process-wide environment variables, so an override has to
 * be in place before the call that reads it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "quorvel/gpu/trt/availability.h"
#include "quorvel/gpu/trt/runtime_discovery.h"

namespace quorvel::trt {
namespace {

namespace fs = std::filesystem;
using testing::ModelDirectory;
using testing::ScopedEnvironment;

// Order matters here, because the vector comparisons below check position as well as content.
const std::vector<fs::path> kSystemDirectories = {"/usr/lib/x86_64-linux-gnu", "/usr/local/lib", "/usr/lib"};

std::vector<fs::path> with_system_directories(std::vector<fs::path> directories) {
  directories.insert(directories.end(), kSystemDirectories.begin(), kSystemDirectories.end());
  return directories;
}

TEST(TensorRtSearchDirectoriesTest, PutsTheLoaderPathBeforeTheSystemDirectories) {
  EXPECT_EQ(tensorrt_search_directories(std::nullopt), kSystemDirectories);
  EXPECT_EQ(tensorrt_search_directories("/opt/a:/opt/b"), with_system_directories({"/opt/a", "/opt/b"}));
  // Empty entries stand for the working directory.
  EXPECT_EQ(tensorrt_search_directories(""), with_system_directories({"."}));
  // The text splits into an empty entry, /opt/a and another empty entry, giving ".", "/opt/a", "."
  // ahead of the system directories. The repeated "." is kept.
  EXPECT_EQ(tensorrt_search_directories(":/opt/a:"), with_system_directories({".", "/opt/a", "."}));
}

class TensorRtDiscoveryTest : public ::testing::Test {
 protected:
  // Plants an empty file (the probe never opens it) at <root>/<relative>.
  void plant(const fs::path& relative) const { folders_.write(relative, ""); }
  fs::path folder(const std::string& name) const { return folders_.root() / name; }

  ModelDirectory folders_;
};

TEST_F(TensorRtDiscoveryTest, PrefersTheVersionedNameInAnyDirectoryOverThePlainNameInAnEarlierOne) {
  plant("first/libnvinfer.so");
  plant("second/libnvinfer.so.10");
  const std::vector<fs::path> directories = {folder("first"), folder("second")};
  // The versioned name is tried in every directory before the plain one, so
  // second/libnvinfer.so.10 wins although first/ holds libnvinfer.so.
  EXPECT_EQ(find_first_library(directories, "libnvinfer.so.10", "libnvinfer.so"),
            folder("second") / "libnvinfer.so.10");
  // No directory holds this versioned name, so the lookup falls back to the plain name in first/.
  EXPECT_EQ(find_first_library(directories, "libnvinfer_plugin.so.10", "libnvinfer.so"),
            folder("first") / "libnvinfer.so");
  EXPECT_EQ(find_first_library(directories, "libnvonnxparser.so.10", "libnvonnxparser.so"), std::nullopt);
}

TEST_F(TensorRtDiscoveryTest, AcceptsOnlyRegularFilesFollowingLinks) {
  // A directory bearing the preferred versioned name must be passed over, leaving the linked plain
  // name as the match.
  fs::create_directories(folder("dirs") / "libnvinfer.so.10");
  plant("target/real-library");
  fs::create_directories(folder("links"));
  fs::create_symlink(folder("target") / "real-library", folder("links") / "libnvinfer.so");
  // This link dangles: its target is never planted, so the plugin lookup must find nothing.
  fs::create_symlink(folder("target") / "missing", folder("links") / "libnvinfer_plugin.so");
  const std::vector<fs::path> directories = {folder("dirs"), folder("links")};
  EXPECT_EQ(find_first_library(directories, "libnvinfer.so.10", "libnvinfer.so"), folder("links") / "libnvinfer.so");
  EXPECT_EQ(find_first_library(directories, "libnvinfer_plugin.so.10", "libnvinfer_plugin.so"), std::nullopt);
}

struct RuntimeCase {
  std::string name;
  std::vector<std::string> planted;
  // Whether the runtime was found, then its version. The "plain core name" row expects "unknown"
  // although its parser file ends in .10, so the version follows the name of the core library.
  TensorRtRuntime expected;
};

TEST_F(TensorRtDiscoveryTest, FindsTheRuntimeOnlyWhenAllThreeLibrariesArePresent) {
  const std::vector<RuntimeCase> cases = {
      {"all versioned", {"libnvinfer.so.10", "libnvinfer_plugin.so.10", "libnvonnxparser.so.10"}, {true, "10"}},
      {"plain core name", {"libnvinfer.so", "libnvinfer_plugin.so", "libnvonnxparser.so.10"}, {true, "unknown"}},
      {"parser missing", {"libnvinfer.so.10", "libnvinfer_plugin.so.10"}, {false, std::nullopt}},
      {"plugin missing", {"libnvinfer.so.10", "libnvonnxparser.so"}, {false, std::nullopt}},
  };
  for (const RuntimeCase& runtime_case : cases) {
    // The row's index, taken from its address within the vector, gives each case its own folder,
    // so libraries planted for one row cannot complete the set of another.
    const std::string name = "case" + std::to_string(&runtime_case - cases.data());
    for (const std::string& library : runtime_case.planted) plant(fs::path(name) / library);
    // The missing directory comes first to show that discovery carries on past it.
    ScopedEnvironment path("LD_LIBRARY_PATH", "/nonexistent:" + folder(name).string());
    EXPECT_EQ(find_tensorrt_runtime(), runtime_case.expected) << runtime_case.name;
  }
}

// The value is not read as a boolean: "0" and "false" both disable. Unset, empty and blank values
// do not, where blank includes the Unicode space U+2003, and neither does the byte 0xff, which is
// not valid UTF-8.
TEST(TrtDisableVariableTest, AnyNonBlankValidTextDisables) {
  struct DisableCase {
    std::optional<std::string> value;
    bool disabled;
  };
  const std::vector<DisableCase> cases = {
      {std::nullopt, false}, {"", false},     {"  \t", false}, {"\u2003", false},
      {"0", true},           {"false", true}, {" 1 ", true},   {"\xff", false},
  };
  for (const DisableCase& disable_case : cases) {
    EXPECT_EQ(trt_disabled_by(disable_case.value), disable_case.disabled)
        << "value '" << disable_case.value.value_or("<unset>") << "'";
    ScopedEnvironment variable("QUORVEL_ENGINE_TRT_DISABLE", disable_case.value);
    EXPECT_EQ(trt_disabled_by_environment(), disable_case.disabled);
  }
}

// Major decides before minor: 8.0 and 9.0 pass although their minor is below 5, while 7.4 fails
// and 7.5 passes.
TEST(TrtMinimumCapabilityTest, StartsAtSevenPointFive) {
  struct CapabilityCase {
    cuda::ComputeCapability capability;
    bool supported;
  };
  for (const CapabilityCase& capability_case : std::vector<CapabilityCase>{{{6, 1}, false},
                                                                           {{7, 0}, false},
                                                                           {{7, 4}, false},
                                                                           {{7, 5}, true},
                                                                           {{7, 9}, true},
                                                                           {{8, 0}, true},
                                                                           {{9, 0}, true}}) {
    EXPECT_EQ(meets_trt_minimum_capability(capability_case.capability), capability_case.supported)
        << capability_case.capability.major << "." << capability_case.capability.minor;
  }
}

// The engine's decision on the stand-in device, whose capability follows
// QUORVEL_STANDIN_COMPUTE_CAPABILITY, with placeholder TensorRT files planted.
class TrtAvailabilityTest : public TensorRtDiscoveryTest {
 protected:
  // The full set is planted for every test; whether an engine can find it depends on the loader
  // path that decided() sets.
  void SetUp() override {
    for (const char* library : {"libnvinfer.so.10", "libnvinfer_plugin.so.10", "libnvonnxparser.so.10"}) {
      plant(fs::path("trt") / library);
    }
  }

  // Creates an engine under the given capability, disable value and loader path, and returns its
  // verdict. The three overrides are locals that outlive the engine, so they hold during creation
  // and the query.
  bool decided(const std::optional<std::string>& capability, const std::optional<std::string>& disable,
               bool with_runtime) {
    ScopedEnvironment capability_variable("QUORVEL_STANDIN_COMPUTE_CAPABILITY", capability);
    ScopedEnvironment disable_variable("QUORVEL_ENGINE_TRT_DISABLE", disable);
    const char* loader_path = std::getenv("LD_LIBRARY_PATH");
    // The planted folder goes in front of the existing loader path, which is kept. The joined
    // string is built before the override is applied, while the pointer from getenv is still good.
    ScopedEnvironment path_variable("LD_LIBRARY_PATH", (with_runtime ? folder("trt").string() + ":" : std::string()) +
                                                           (loader_path ? loader_path : ""));
    auto engine = testing::create_engine(testing::config_for(folders_));
    // Without this check, a failed creation would return false and pass as "unavailable" in the
    // EXPECT_FALSE rows.
    EXPECT_NE(engine, nullptr);
    return engine && engine->trt_available();
  }
};

TEST_F(TrtAvailabilityTest, IsDecidedAtCreationFromTheVariableTheCapabilityAndTheRuntime) {
  EXPECT_TRUE(decided("7.5", std::nullopt, true));
  EXPECT_TRUE(decided("9.0", "   ", true));
  EXPECT_FALSE(decided("7.4", std::nullopt, true));
  EXPECT_FALSE(decided("6.1", std::nullopt, true));
  // Capability and runtime would both allow TensorRT here, so only the variable can turn it off;
  // the next row does the same for the missing runtime.
  EXPECT_FALSE(decided("8.6", "0", true));
  EXPECT_FALSE(decided("8.6", std::nullopt, false));
  // An unreadable capability just makes TensorRT unavailable.
  EXPECT_FALSE(decided("unreadable", std::nullopt, true));
}

}  // namespace
}  // namespace quorvel::trt
