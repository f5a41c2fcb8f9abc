// Finding the TensorRT 10 runtime libraries on disk. TensorRT is only ever
// used through ONNX Runtime's provider, so finding the files is all the engine
// asks: whether warm-up can be offered, and the version for the cache key.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::trt {

struct TensorRtRuntime {
  bool found = false;                  // all three libraries were found
  std::optional<std::string> version;  // from the core library's file name; set only when found

  friend bool operator==(const TensorRtRuntime&, const TensorRtRuntime&) = default;
};

// The entries of LD_LIBRARY_PATH split at ":" (an empty entry is the working
// directory, "."), then /usr/lib/x86_64-linux-gnu, /usr/local/lib, /usr/lib.
// `ld_library_path` absent means the variable is unset.
std::vector<std::filesystem::path> tensorrt_search_directories(std::optional<std::string_view> ld_library_path);

// The first `directory / name` that is a regular file (links followed), trying
// every directory with `preferred` before any with `fallback`.
std::optional<std::filesystem::path> find_first_library(std::span<const std::filesystem::path> directories,
                                                        std::string_view preferred, std::string_view fallback);

// Looks for libnvinfer, libnvinfer_plugin and libnvonnxparser (".so.10", else
// ".so") in the search directories, reading LD_LIBRARY_PATH on every call.
// Never fails: anything missing is just "not found".
TensorRtRuntime find_tensorrt_runtime();

}  // namespace quorvel::trt
