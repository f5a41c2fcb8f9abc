// One member model of an audio frame ensemble: a [[member]] entry.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

struct AudioEnsembleMember {
  std::string id;
  std::string file;  // ONNX file, relative to the directory of ensemble.toml
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string input_name;
  std::string output_name;
  float offset_s = 0;  // start of the first window, seconds
  // When set and offset_s is shorter than a window, one extra window starting
  // a window duration before offset_s is scheduled first.
  bool lead_window = false;

  friend bool operator==(const AudioEnsembleMember&, const AudioEnsembleMember&) = default;
};

}  // namespace quorvel
