// The smallest manifest.toml texts the catalog and verification tests need.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::testing {

// A single-pass detector reading `model.onnx`; `model_lines` are added to [model].
inline std::string detector_manifest(std::string_view id, std::string_view model_lines = "") {
  return "[model]\nid = \"" + std::string(id) + "\"\nformat = \"onnx\"\nfile = \"model.onnx\"\n" +
         std::string(model_lines) +
         "\n[preprocessing]\nmethod = \"letterbox\"\ninput_size = [64, 64]\nlayout = \"nchw\"\nnormalization = "
         "\"unit\"\n"
         "[inference]\nstrategy = \"single\"\n"
         "[postprocessing]\nmethod = \"yolo_e2e\"\n";
}

}  // namespace quorvel::testing
