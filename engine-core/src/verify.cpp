/*
 * Checks a model's files against the sizes and digests its manifest declares. The presence of
 * ensemble.toml in the entry's folder decides which kind of manifest is read; either way the
 * declarations become DeclaredFile records that are checked in order. A mismatch is a successful
 * result that carries the finding, while an error means the check itself could not be carried out.
 */
#include "quorvel/core/verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvel/core/entry_directory.h"
#include "quorvel/core/hash.h"
#include "quorvel/core/model_id.h"
#include "quorvel/types/audio_ensemble/loader.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel::catalog {
namespace {

namespace fs = std::filesystem;

// A file and what its manifest declares about it.
struct DeclaredFile {
  fs::path path;
  // Either value may be undeclared, and check_file then skips that test.
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;
};

// The size of the file `path` names, following symbolic links.
Result<std::uint64_t> read_file_size(const fs::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return QuorvelEngineError::io(std::error_code(errno, std::system_category()));
  }
  return static_cast<std::uint64_t>(metadata.st_size);
}

// Checks the declared size first, then the declared digest. No value means the
// file matched.
Result<std::optional<VerifyResult>> check_file(const DeclaredFile& file) {
  // The size needs only a stat while the digest needs the contents, so a file of the wrong size is
  // reported without being hashed.
  if (file.size) {
    QUORVEL_TRY(const std::uint64_t actual_size, read_file_size(file.path));
    if (actual_size != *file.size)
      return std::optional(VerifyResult{VerifyResult::SizeMismatch{*file.size, actual_size}});
  }
  if (file.sha256) {
    QUORVEL_TRY(std::string actual_digest, hash::hash_file(file.path));
    // A plain string comparison, so letter case counts.
    if (actual_digest != *file.sha256) {
      return std::optional(VerifyResult{VerifyResult::ChecksumMismatch{*file.sha256, std::move(actual_digest)}});
    }
  }
  return std::optional<VerifyResult>();
}

// Stops at the first mismatch or error, so later files are not looked at and the order of the list
// decides which finding is reported.
Result<VerifyResult> first_mismatch(const std::vector<DeclaredFile>& files) {
  for (const DeclaredFile& file : files) {
    QUORVEL_TRY(std::optional<VerifyResult> mismatch, check_file(file));
    if (mismatch) return std::move(*mismatch);
  }
  return VerifyResult{VerifyResult::Ok{}};
}

// The ensemble's files in checking order: labels, front-end tables, members,
// then the auxiliary model's labels, front-end tables and network.
std::vector<DeclaredFile> declared_files(const fs::path& dir, const AudioEnsembleManifest& ensemble) {
  // Only the members and the auxiliary network come with a size; labels and tables are checked by
  // digest alone.
  std::vector<DeclaredFile> files = {
      {dir / ensemble.labels_file, std::nullopt, ensemble.labels_sha256},
      {dir / ensemble.frontend.window_file, std::nullopt, ensemble.frontend.window_sha256},
      {dir / ensemble.frontend.filterbank_file, std::nullopt, ensemble.frontend.filterbank_sha256},
  };
  for (const AudioEnsembleMember& member : ensemble.members) {
    files.push_back({dir / member.file, member.size_bytes, member.sha256});
  }
  if (const std::optional<AudioEnsembleAuxiliary>& auxiliary = ensemble.auxiliary) {
    files.push_back({dir / auxiliary->labels_file, std::nullopt, auxiliary->labels_sha256});
    files.push_back({dir / auxiliary->frontend.window_file, std::nullopt, auxiliary->frontend.window_sha256});
    files.push_back({dir / auxiliary->frontend.filterbank_file, std::nullopt, auxiliary->frontend.filterbank_sha256});
    files.push_back({dir / auxiliary->file, auxiliary->size_bytes, auxiliary->sha256});
  }
  return files;
}

// Expects ensemble.toml to exist. A folder that also has manifest.toml is refused before either is
// loaded, since it would be unclear which one describes the entry.
Result<VerifyResult> verify_ensemble(const fs::path& entry_dir) {
  QUORVEL_TRY(const bool has_manifest, file_exists(entry_dir / "manifest.toml"));
  if (has_manifest) return both_manifests_error(entry_dir);
  QUORVEL_TRY(const AudioEnsembleManifest ensemble, load_audio_ensemble_manifest(entry_dir / "ensemble.toml"));
  return first_mismatch(declared_files(entry_dir, ensemble));
}

Result<VerifyResult> verify_model_manifest(const fs::path& manifest_path) {
  QUORVEL_TRY(const ModelManifest manifest, load_manifest(manifest_path));
  // Keeps "nothing was declared" apart from "everything matched". One declared value is enough to
  // go on, and Ok then rests on that value alone.
  if (!manifest.onnx_size_bytes && !manifest.onnx_sha256) return VerifyResult{VerifyResult::NoChecksum{}};
  // The declared values describe `file`; the fp16 file is never verified.
  return first_mismatch(
      {{manifest_path.parent_path() / manifest.model_file, manifest.onnx_size_bytes, manifest.onnx_sha256}});
}

}  // namespace

Result<VerifyResult> verify_model(const fs::path& model_dir, std::string_view model_id) {
  // The id becomes part of a path below, so a rejected one returns before the file system is
  // consulted.
  if (Result<void> checked = validate_model_id(model_id); !checked) return std::move(checked).error();
  const fs::path entry_dir = model_dir / model_id;
  QUORVEL_TRY(const bool has_ensemble, file_exists(entry_dir / "ensemble.toml"));
  // Without ensemble.toml the entry is treated as a single model, whether or not manifest.toml is
  // there.
  if (has_ensemble) return verify_ensemble(entry_dir);
  return verify_model_manifest(entry_dir / "manifest.toml");
}

}  // namespace quorvel::catalog
