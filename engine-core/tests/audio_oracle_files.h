// Reference arrays written by tests/fixtures/gen_audio_frontend_oracles.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_support.h"

namespace quorvel::testing {

// The little-endian float32 values of one reference array.
inline std::vector<float> read_audio_oracle(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "audio_frontend" / (name + ".f32");
  if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing oracle " << path;
  return read_f32_file(path);
}

}  // namespace quorvel::testing
