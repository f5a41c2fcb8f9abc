// Reference arrays written by tests/fixtures/gen_audio_frontend_oracles.py.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::testing {

inline std::filesystem::path audio_oracle_path(const std::string& name) {
  return std::filesystem::path(QUORVEL_FIXTURES_DIR) / "audio_frontend" / (name + ".f32");
}

// The little-endian float32 values of one reference array.
inline std::vector<float> read_audio_oracle(const std::string& name) {
  std::ifstream file(audio_oracle_path(name), std::ios::binary);
  if (!file) ADD_FAILURE() << "missing oracle " << audio_oracle_path(name);
  std::vector<float> values;
  float value = 0;
  while (file.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

}  // namespace quorvel::testing
