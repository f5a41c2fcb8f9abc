// The TensorRT engine cache: one directory per build key under a root chosen
// from the environment, each holding a key file beside what ONNX Runtime's
// TensorRT provider writes there (built engines, timing cache).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/output/output_folder.h"
#include "quorvel/types/result.h"

namespace quorvel::trt {

// Names the ONNX Runtime binding and C API level the engine is built against;
// changes whenever either does, so old builds are not reused.
std::string_view ort_version_text();

inline constexpr std::string_view kCudaVersionText = "cuda-12080";
inline constexpr std::string_view kCacheKeyFileName = "quorvel-cache-key.json";

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string hex_sha256(std::string_view bytes);

// Everything that makes a built engine reusable; serialised in this member order.
struct TrtCacheKeyInput {
  std::string onnx_sha256;
  std::string manifest_sha256;  // of the session's descriptor text
  std::string ort_version;
  std::string trt_version;  // the probe's version, or "unknown"
  std::string cuda_version;
  std::string gpu_identity;
  std::string profile_shapes_json;
  std::string precision;  // "fp32", "fp16" or "int8"
  std::uint8_t builder_optimization_level = 3;
  bool engine_hw_compatible = false;

  // Compact JSON, no white space, members in declaration order.
  std::string to_json() const;
};

struct TrtCacheKey {
  std::string full_hash;  // SHA-256 of the serialised input
  std::string short_key;  // its first 16 digits; names the directory

  friend bool operator==(const TrtCacheKey&, const TrtCacheKey&) = default;
};

TrtCacheKey trt_cache_key(const TrtCacheKeyInput& input);

// The root rule alone; each value is absent when its variable is unset (the
// override also when it is not valid UTF-8). First that applies: a non-blank
// override as given; XDG_CACHE_HOME (even empty) / quorvel-engine/trt-cache;
// HOME/.cache/quorvel-engine/trt-cache; ./quorvel-engine/trt-cache.
std::filesystem::path trt_cache_root(std::optional<std::string_view> override_dir,
                                     std::optional<std::string_view> xdg_cache_home,
                                     std::optional<std::string_view> home);

// The same rule with XDG_CACHE_HOME and HOME read now.
std::filesystem::path trt_cache_root_from_env(std::optional<std::string_view> override_dir);

// The directory is reached as an output folder is (OutputFolder): walked by
// the engine, its links followed only under the shared-folder rule and no
// other user's folder entered there, so that another user's link or folder
// in a shared folder (a cache root under /tmp) leads nowhere; nothing below
// it is followed.

// Creates the directory (and parents) and writes the key file: {"full_hash":
// "<64 digits>"} without white space, then a line feed, 81 bytes, replacing
// whatever stood at its name. An existing directory keeps its other files.
// The directory, held open: what is written there later goes through it,
// never through its path again. Error: the first IO error.
Result<OutputFolder> prepare_trt_cache_dir(const std::filesystem::path& cache_dir, std::string_view full_hash);

// Removes the directory and everything in it (links removed, never
// followed); a missing directory is fine.
Result<void> remove_stale_cache_dir(const std::filesystem::path& cache_dir);

// Removes `cache_dir` when one of its entries (first in listing order) was
// modified strictly before the ONNX file; nothing is checked when the
// directory does not exist. Errors: "IO error: {}" from the metadata reads,
// the listing or the removal.
Result<void> discard_stale_cache_dir(const std::filesystem::path& cache_dir, const std::filesystem::path& onnx_path);

}  // namespace quorvel::trt
