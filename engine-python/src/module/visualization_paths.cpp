/*
 * Turns source paths into places below an output directory. The common folder of the sources comes
 * first, each source is then made relative to it, and that relative path supplies both the folder
 * to create and the stem of the drawn file's name. Comparisons work on lists of path components
 * rather than on text, so "a/bc" does not count as lying inside "a/b". The functions share no
 * state: the caller carries the prefix, the relative path and the opened folder from one step to
 * the next.
 */
#include "module/visualization_paths.h"

#include <algorithm>
#include <vector>

#include "engine/batch_loop.h"
#include "interpreter/gil.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/utf8.h"

namespace quorvel::python {
namespace fs = std::filesystem;
namespace {

// The components of a path as the system compares them: empty names (a
// trailing separator) and "." after the first component are left out.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // A leading "." is kept, so "./a" gives {".", "a"} and does not compare equal to "a", while
    // "a/./b/" gives {"a", "b"}.
    if (part.empty() || (part == "." && !parts.empty())) continue;
    parts.push_back(part);
  }
  return parts;
}

fs::path join(std::span<const fs::path> parts) {
  fs::path joined;
  for (const fs::path& part : parts) joined /= part;
  return joined;
}

bool starts_with(const std::vector<fs::path>& path, const std::vector<fs::path>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The parent folder, absent for a root or an empty path; a bare name's
// parent is the empty path.
std::optional<std::vector<fs::path>> parent_of(const fs::path& path) {
  std::vector<fs::path> parts = components(path);
  if (parts.empty() || (parts.size() == 1 && path.has_root_directory())) return std::nullopt;
  parts.pop_back();
  return parts;
}

// The last component when it is a name (not a root, ".", or "..").
fs::path file_name_of(const fs::path& path) {
  const std::vector<fs::path> parts = components(path);
  if (parts.empty() || parts.back() == ".." || parts.back() == "." || parts.back().has_root_directory()) return {};
  return parts.back();
}

}  // namespace

fs::path longest_common_prefix(std::span<const std::string> paths) {
  if (paths.empty()) return {};
  std::optional<std::vector<fs::path>> prefix = parent_of(paths.front());
  if (!prefix) return {};
  for (const std::string& path : paths.subspan(1)) {
    // A later path without a parent counts as having an empty one, which no non-empty prefix can
    // match.
    const std::vector<fs::path> parent = parent_of(path).value_or(std::vector<fs::path>{});
    // For /d/a/1.png and /d/b/2.png the prefix starts as {"/", "d", "a"}, loses "a", and stops at
    // {"/", "d"}. An empty prefix matches every parent, so relative paths with nothing in common
    // end there.
    while (!starts_with(parent, *prefix)) {
      // A root alone cannot be shortened.
      if (prefix->empty() || (prefix->size() == 1 && prefix->front().has_root_directory())) return {};
      prefix->pop_back();
    }
  }
  return join(*prefix);
}

fs::path visualization_relative_path(const fs::path& path, const fs::path& prefix) {
  const std::vector<fs::path> parts = components(path);
  const std::vector<fs::path> prefix_parts = components(prefix);
  if (!prefix_parts.empty() && !starts_with(parts, prefix_parts)) return file_name_of(path);
  // The check above ensures that the prefix is no longer than the path, which subspan requires; an
  // empty prefix leaves the whole path.
  const std::span<const fs::path> relative = std::span(parts).subspan(prefix_parts.size());
  // With an empty prefix "/in/x.png" still holds its root here, so it comes out as "x.png".
  const bool escapes = std::any_of(relative.begin(), relative.end(),
                                   [](const fs::path& part) { return part == ".." || part.has_root_directory(); });
  if (escapes) return file_name_of(path);
  return join(relative);
}

std::string placed_file_name(const fs::path& relative, std::string_view suffix) {
  // Only the last extension goes: "a.tar.gz" with the suffix "_x.png" gives "a.tar_x.png".
  return relative.stem().native() + std::string(suffix);
}

std::variant<OutputFolder, LazyPyErr> create_output_directory(const std::string& output_dir) {
  // The lambda bounds the time without the lock: it is held again before the error below is built.
  Result<OutputFolder> created = [&] {
    const GilRelease released;
    return OutputFolder::create(output_dir);
  }();
  if (created) return std::move(*created);
  return LazyPyErr(PyErrClass::QuorvelEngineError,
                   "cannot create output directory '" + output_dir + "': " + created.error().fields()[0]);
}

Result<OutputFolder> placed_folder_or_warn(const OutputFolder& output_dir, const fs::path& relative) {
  Result<OutputFolder> folder = output_dir.subfolder(relative.parent_path());
  if (!folder) {
    // This path serves the warning text only; the folder itself was requested relative to the
    // opened output_dir.
    const fs::path directory = (output_dir.path() / relative).parent_path();
    log_event(LogLevel::Warn, kPythonLogTarget,
              "failed to create dir " + path_display(directory) + ": " + folder.error().fields()[0]);
  }
  return folder;
}

}  // namespace quorvel::python
