// Where the visualisation functions put their files: each source keeps its
// folders below the sources' common folder, under the output directory.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "errors/error_mapping.h"
#include "quorvel/output/output_folder.h"
#include "quorvel/types/result.h"

namespace quorvel::python {

// The longest folder (compared component by component) holding every path's
// parent; empty for no paths, for a first path without a parent, and when
// the paths share nothing (relative paths in different folders, or relative
// and absolute paths mixed). Absolute paths sharing only the root give "/".
std::filesystem::path longest_common_prefix(std::span<const std::string> paths);

// `path` relative to `prefix` (the path itself when the prefix is empty).
// Anything that could leave the output directory (a path outside the prefix,
// an absolute path, a ".." component) gives the file name alone.
std::filesystem::path visualization_relative_path(const std::filesystem::path& path,
                                                  const std::filesystem::path& prefix);

// The name of the file drawn for `relative`: "<stem of relative><suffix>",
// the stem's bytes as they are (a source name that is not UTF-8 included).
std::string placed_file_name(const std::filesystem::path& relative, std::string_view suffix);

// Creates the output directory with its missing parents and opens it, or
// describes the QuorvelEngineError "cannot create output directory '<dir>':
// <OS text>" (a directory holding a NUL is refused before anything is
// created). Takes the interpreter lock held and lets it go while the system
// works. The call's items are all drawn into the folder it returns: the
// path is walked once.
std::variant<OutputFolder, LazyPyErr> create_output_directory(const std::string& output_dir);

// The folder of the file drawn for `relative`: `output_dir` / the folders of
// `relative`, each missing one created. Links inside output_dir are not
// followed, so nothing outside it is written. On failure logs the warning
// "failed to create dir <dir>: <OS text>" and returns the error. Runs
// without the interpreter lock.
Result<OutputFolder> placed_folder_or_warn(const OutputFolder& output_dir, const std::filesystem::path& relative);

}  // namespace quorvel::python
