/*
 * Names, creates and expires the on-disk folders that hold cached TensorRT engines. The key input
 * is spelled as JSON and hashed with SHA-256, and the first 16 hex digits name the folder under a
 * root taken from an override, XDG_CACHE_HOME or HOME. A stale folder has to be discarded before
 * prepare_trt_cache_dir makes it again and records the full hash inside it. File system failures
 * come back as error results, while a failed hash ends the process.
 */
#include "quorvel/gpu/trt/cache.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/output/output_folder.h"
#include "quorvel/types/json_text.h"
#include "quorvel/types/white_space.h"

namespace quorvel::trt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShortKeyDigits = 16;

// A variable that is set but empty gives an empty view, not nullopt. The view points into the
// process environment, so it has to be used before that variable is changed.
std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Call this straight after the failing call, because a later library call may overwrite errno.
QuorvelEngineError errno_error() { return QuorvelEngineError::io(std::error_code(errno, std::system_category())); }

// Modification time as (seconds, nanoseconds) so that comparisons are exact.
struct ModificationTime {
  std::int64_t seconds;
  std::int64_t nanoseconds;

  // The defaulted comparison follows member order: seconds decide, and nanoseconds only break
  // ties.
  friend auto operator<=>(const ModificationTime&, const ModificationTime&) = default;
};

ModificationTime modification_time(const struct stat& status) {
  return {static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace

// Built on the first call and then shared. The API level is part of the text, so another level
// gives another cache key.
std::string_view ort_version_text() {
  static const Immortal<std::string> text("quorvel-ort-c-1;api-" + std::to_string(ort::kOrtApiLevel));
  return *text;
}

// Each byte becomes two lowercase digits, high half first: 0xAF gives "af", and the 32-byte digest
// gives 64 characters.
std::string hex_sha256(std::string_view bytes) {
  static constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  // SHA-256 of memory only fails when libcrypto itself is broken; the engine
  // could not have hashed its model files either.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) std::abort();
  std::string hex;
  hex.reserve(2 * digest_size);
  for (unsigned int index = 0; index < digest_size; ++index) {
    hex += kHexDigits[digest[index] >> 4];
    hex += kHexDigits[digest[index] & 0xF];
  }
  return hex;
}

// Field names and their order are part of the hashed text, so renaming or moving one changes the
// keys and leaves existing folders unused. The shapes are already JSON but go in as an escaped
// string, not as a nested object.
std::string TrtCacheKeyInput::to_json() const {
  return "{\"onnx_sha256\":" + json_string(onnx_sha256) + ",\"manifest_sha256\":" + json_string(manifest_sha256) +
         ",\"ort_version\":" + json_string(ort_version) + ",\"trt_version\":" + json_string(trt_version) +
         ",\"cuda_version\":" + json_string(cuda_version) + ",\"gpu_identity\":" + json_string(gpu_identity) +
         ",\"profile_shapes_json\":" + json_string(profile_shapes_json) + ",\"precision\":" + json_string(precision) +
         ",\"builder_optimization_level\":" + std::to_string(builder_optimization_level) +
         ",\"engine_hw_compatible\":" + (engine_hw_compatible ? "true" : "false") + "}";
}

// Sixteen hex digits are the first 64 bits of the hash. The full hash travels along so that it can
// be written into the folder.
TrtCacheKey trt_cache_key(const TrtCacheKeyInput& input) {
  std::string full_hash = hex_sha256(input.to_json());
  std::string short_key = full_hash.substr(0, kShortKeyDigits);
  return TrtCacheKey{std::move(full_hash), std::move(short_key)};
}

fs::path trt_cache_root(std::optional<std::string_view> override_dir, std::optional<std::string_view> xdg_cache_home,
                        std::optional<std::string_view> home) {
  // A blank override counts as unset. A real one is used as it stands, without the
  // quorvel-engine/trt-cache suffix that the other roots get.
  if (override_dir && !is_blank(*override_dir)) return fs::path(*override_dir);
  if (xdg_cache_home) return fs::path(*xdg_cache_home) / "quorvel-engine" / "trt-cache";
  if (home) return fs::path(*home) / ".cache" / "quorvel-engine" / "trt-cache";
  // With neither variable set, the cache lands under the current working directory.
  return fs::path(".") / "quorvel-engine" / "trt-cache";
}

fs::path trt_cache_root_from_env(std::optional<std::string_view> override_dir) {
  return trt_cache_root(override_dir, environment_value("XDG_CACHE_HOME"), environment_value("HOME"));
}

Result<OutputFolder> prepare_trt_cache_dir(const fs::path& cache_dir, std::string_view full_hash) {
  // Made and written through the engine's own walk: a cache root in a shared
  // folder is not led elsewhere by another user's link or folder.
  QUORVEL_TRY(OutputFolder folder, OutputFolder::create(cache_dir));
  const std::string key = "{\"full_hash\":" + json_string(full_hash) + "}\n";
  if (auto written = folder.replace_file(std::string(kCacheKeyFileName),
                                         {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
      !written) {
    return std::move(written).error();
  }
  return folder;
}

Result<void> remove_stale_cache_dir(const fs::path& cache_dir) {
  // A bare relative name has no parent path, so the current directory is opened instead. The
  // folder is then removed by its last name component through the opened parent; if the parent
  // does not exist, there is nothing to remove and the call succeeds.
  const fs::path parent = cache_dir.has_parent_path() ? cache_dir.parent_path() : fs::path(".");
  QUORVEL_TRY(const std::optional<OutputFolder> root, OutputFolder::open_existing(parent));
  if (!root) return ok();
  return root->remove_tree(cache_dir.filename());
}

// One entry older than the model file condemns the whole folder. With the model at 100 s and 5 ns,
// an entry at 100 s and 4 ns is stale, while one at exactly 5 ns is kept. A missing cache folder
// is a success, but a model file that cannot be queried is an error.
Result<void> discard_stale_cache_dir(const fs::path& cache_dir, const fs::path& onnx_path) {
  struct stat onnx_status {};
  if (stat(onnx_path.c_str(), &onnx_status) != 0) return errno_error();
  QUORVEL_TRY(const std::optional<OutputFolder> cache, OutputFolder::open_existing(cache_dir));
  if (!cache) return ok();
  const ModificationTime onnx_time = modification_time(onnx_status);
  QUORVEL_TRY(const bool stale,
              cache->holds_entry([&](const struct stat& entry) { return modification_time(entry) < onnx_time; }));
  if (stale) return remove_stale_cache_dir(cache_dir);
  return ok();
}

}  // namespace quorvel::trt
