// Shared set-up of the ONNX Runtime layer tests: one library and environment
// per test process (the environment is process-global), fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quorvel/gpu/ort/environment.h"
#include "quorvel/gpu/ort/ort_library.h"

namespace quorvel::ort::testing {

struct OrtTestRuntime {
  OrtLibrary library;
  OrtHandle<OrtEnv> environment;
};

inline OrtTestRuntime load_test_runtime() {
  auto library = OrtLibrary::load();
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().display().c_str());
    std::abort();
  }
  auto environment = create_environment(*library);
  if (!environment) {
    std::fprintf(stderr, "%s\n", environment.error().display().c_str());
    std::abort();
  }
  return OrtTestRuntime{std::move(*library), std::move(*environment)};
}

inline const OrtTestRuntime& test_runtime() {
  static const OrtTestRuntime runtime = load_test_runtime();
  return runtime;
}

inline std::string fixture_path(const std::string& name) { return std::string(QUORVEL_FIXTURES_DIR) + "/" + name; }

// A fixture of raw little-endian float32 values.
inline std::vector<float> read_floats(const std::string& name) {
  std::ifstream file(fixture_path(name), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

}  // namespace quorvel::ort::testing
