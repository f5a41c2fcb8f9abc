// The label files of an audio frame ensemble: one class name per line, in
// class-index order, checked against the digest in ensemble.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// The labels of a label file's text: lines split at line feeds (one carriage
// return before a line feed belongs to the separator), empty lines skipped,
// the others trimmed of Unicode White_Space and kept even when that leaves
// them empty. Precondition: `text` is valid UTF-8.
std::vector<std::string> parse_ensemble_labels(std::string_view text);

// The labels of `base / labels_file`, read once: its digest is checked before
// its contents, then it must be UTF-8 and hold `class_count` labels. Fails with
// "IO error: {}" (unreadable, not UTF-8), "Model hash mismatch for '{}':
// expected {}, actual {}", or "Invalid audio frame ensemble manifest: {}" for
// the count; texts name `labels_file` as written.
Result<std::vector<std::string>> load_labels_with_hash(const std::filesystem::path& base,
                                                       const std::string& labels_file, const std::string& labels_sha256,
                                                       std::uint64_t class_count);

}  // namespace quorvel::audio
