/*
 * Lists the models found in the direct subdirectories of a model directory, one description for
 * each that loads. An entry is described from its manifest.toml or its ensemble.toml, and one
 * holding both is refused as ambiguous. Problems with a single entry are logged as warnings and
 * cost only that entry, so one broken model does not hide the others. The caller receives no error
 * value, only a shorter list.
 */
#include "quorvel/core/catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/types/audio_ensemble/loader.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "quorvel/types/manifest/model_kind.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel::catalog {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "engine_dispatch::core::catalog";

void warn(std::string message) { log_event(LogLevel::Warn, kLogTarget, std::move(message)); }

// An operating-system error in the form the "IO error: {}" kind shows it.
std::string io_error_text(const std::error_code& error) { return QuorvelEngineError::io(error).fields().front(); }

// The entry's directory name when it is UTF-8, else the id its file declares.
std::string entry_id(const fs::path& entry_dir, const std::string& declared_id) {
  // The name is checked because a file name need not be valid UTF-8, while the id is handed on as
  // text.
  const std::string name = entry_dir.filename().native();
  return is_valid_utf8(name) ? name : declared_id;
}

ModelInfo describe(const fs::path& entry_dir, const fs::path& manifest_path, const ModelManifest& manifest) {
  ModelInfo info;
  info.id = entry_id(entry_dir, manifest.id);
  info.manifest_path = manifest_path;
  info.model_type = derive_model_type(manifest.preprocess_method, manifest.postprocess_method, manifest.overhead);
  info.is_default = manifest.is_default;
  info.version = manifest.version;
  info.description = manifest.description;
  info.onnx_sha256 = manifest.onnx_sha256;
  info.onnx_size_bytes = manifest.onnx_size_bytes;
  info.embedding_version = manifest.embedding_version;
  info.embedding_dim = manifest.embedding_dim;
  // Only an embedding model has a normalisation setting; for other kinds the field keeps the value
  // ModelInfo starts with.
  if (const auto* embedding = std::get_if<postprocess::Embedding>(&manifest.postprocess_method.settings)) {
    info.normalized = embedding->normalize;
  }
  info.metric = manifest.embedding_metric;
  return info;
}

// Chosen by append_or_warn through the manifest's type. Hash, size and embedding fields are not
// filled in here and keep their initial values.
ModelInfo describe(const fs::path& entry_dir, const fs::path& ensemble_path, const AudioEnsembleManifest& ensemble) {
  ModelInfo info;
  info.id = entry_id(entry_dir, ensemble.id);
  info.manifest_path = ensemble_path;
  info.model_type = ModelType::AudioClassifier;
  info.is_default = ensemble.is_default;
  info.version = ensemble.version;
  info.description = ensemble.description;
  return info;
}

// The existence of `path`, or none (after a warning) when the test itself failed.
std::optional<bool> test_exists(const fs::path& path, std::string_view what) {
  // With an error code the test does not throw, and a path that is simply absent gives false
  // without an error. None is therefore left for real failures, such as a directory that may not
  // be searched.
  std::error_code error;
  const bool exists = fs::exists(path, error);
  if (error) {
    warn("skipping " + std::string(what) + " with unreadable existence-check " + path_display(path) + ": " +
         io_error_text(error));
    return std::nullopt;
  }
  return exists;
}

// Appends the entry's description, or warns that its file could not be loaded.
template <class Manifest>
void append_or_warn(const Result<Manifest>& loaded, std::string_view what, const fs::path& entry_dir,
                    const fs::path& file, std::vector<ModelInfo>& models) {
  if (!loaded) {
    warn("skipping unloadable " + std::string(what) + " " + path_display(file) + ": " + loaded.error().display());
    return;
  }
  models.push_back(describe(entry_dir, file, *loaded));
}

void append_entry(const fs::path& entry_dir, std::vector<ModelInfo>& models) {
  std::error_code error;
  // The status follows symbolic links, so a link to a model directory is listed like the directory
  // itself.
  const fs::file_status status = fs::status(entry_dir, error);
  if (error) {
    warn("skipping entry with unreadable metadata " + path_display(entry_dir) + ": " + io_error_text(error));
    return;
  }
  // Ordinary files beside the model directories are expected and passed over without a warning.
  if (!fs::is_directory(status)) return;

  const fs::path manifest_path = entry_dir / "manifest.toml";
  const std::optional<bool> has_manifest = test_exists(manifest_path, "manifest");
  if (!has_manifest) return;
  const fs::path ensemble_path = entry_dir / "ensemble.toml";
  // Both files are tested before either is loaded. If one test fails, ambiguity cannot be ruled
  // out, so the entry is dropped even when the other file is present.
  const std::optional<bool> has_ensemble = test_exists(ensemble_path, "ensemble");
  if (!has_ensemble) return;

  if (*has_manifest && *has_ensemble) {
    warn("skipping ambiguous model directory " + path_display(entry_dir) +
         ": both manifest.toml and ensemble.toml exist");
    return;
  }
  // A directory with neither file matches no branch and is left out silently.
  if (*has_ensemble) {
    append_or_warn(load_audio_ensemble_manifest(ensemble_path), "audio ensemble", entry_dir, ensemble_path, models);
  } else if (*has_manifest) {
    append_or_warn(load_manifest(manifest_path), "manifest", entry_dir, manifest_path, models);
  }
}

}  // namespace

std::vector<ModelInfo> list_available_models(const fs::path& model_dir) {
  std::vector<ModelInfo> models;
  std::error_code error;
  fs::directory_iterator entry(model_dir, error);
  // A model directory that is missing or cannot be opened gives an empty list and no warning.
  if (error) return models;
  while (entry != fs::directory_iterator()) {
    append_entry(entry->path(), models);
    // The increment takes an error code because the plain ++ would throw when reading fails.
    entry.increment(error);
    // A failed read ends the listing: the iterator is then at its end.
    if (error) warn("skipping unreadable directory entry in " + path_display(model_dir) + ": " + io_error_text(error));
  }
  // Entries stand in the order the directory iterator gave them, which the standard leaves
  // unspecified; nothing here sorts them.
  return models;
}

}  // namespace quorvel::catalog
