/*
 * Looks for the TensorRT libraries on disk without loading them. The directories of
 * LD_LIBRARY_PATH are searched first and the fixed system directories after them. All three
 * libraries have to be found, or the runtime counts as missing. The version is taken from the file
 * name of the core library alone.
 */
#include "quorvel/gpu/trt/runtime_discovery.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "quorvel/types/utf8.h"

namespace quorvel::trt {
namespace {

namespace fs = std::filesystem;

// Where distributions and the TensorRT tarball put the libraries when the
// loader path does not name them.
constexpr std::array<std::string_view, 3> kSystemLibraryDirectories = {"/usr/lib/x86_64-linux-gnu", "/usr/local/lib",
                                                                       "/usr/lib"};

struct LibraryNames {
  std::string_view preferred;
  std::string_view fallback;
};

// The core library first: its file name carries the version.
constexpr std::array<LibraryNames, 3> kTensorRtLibraries = {{
    {"libnvinfer.so.10", "libnvinfer.so"},
    {"libnvinfer_plugin.so.10", "libnvinfer_plugin.so"},
    {"libnvonnxparser.so.10", "libnvonnxparser.so"},
}};

constexpr std::string_view kCoreLibraryPrefix = "libnvinfer.so.";

// The error code overload does not throw for a path that is missing or cannot be read; such a path
// counts as not found. Links are followed, so a link to a library file passes.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> find_in_directories(std::span<const fs::path> directories, std::string_view name) {
  for (const fs::path& directory : directories) {
    fs::path candidate = directory / name;
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// "10" from libnvinfer.so.10; "unknown" for a name without a version suffix;
// nothing for a name that is not valid text.
std::optional<std::string> version_from_core_library(const fs::path& core_library) {
  const std::string name = core_library.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  // The extra 1 asks for at least one character after the prefix: "libnvinfer.so.10.3" gives
  // "10.3", while "libnvinfer.so." falls through to "unknown".
  if (name.size() >= kCoreLibraryPrefix.size() + 1 && name.starts_with(kCoreLibraryPrefix)) {
    return name.substr(kCoreLibraryPrefix.size());
  }
  return "unknown";
}

}  // namespace

std::vector<fs::path> tensorrt_search_directories(std::optional<std::string_view> ld_library_path) {
  std::vector<fs::path> directories;
  if (ld_library_path) {
    std::string_view rest = *ld_library_path;
    while (true) {
      const std::size_t separator = rest.find(':');
      // At the last entry separator is npos, and substr then takes all that is left.
      const std::string_view entry = rest.substr(0, separator);
      // An empty entry stands for the current directory, as it does for the loader: "/a::/b" gives
      // "/a", "." and "/b", and a variable set to nothing gives ".".
      directories.emplace_back(entry.empty() ? std::string_view(".") : entry);
      if (separator == std::string_view::npos) break;
      rest.remove_prefix(separator + 1);
    }
  }
  for (std::string_view directory : kSystemLibraryDirectories) directories.emplace_back(directory);
  return directories;
}

// The name outranks the directory: the preferred name in the last directory beats the fallback
// name in the first.
std::optional<fs::path> find_first_library(std::span<const fs::path> directories, std::string_view preferred,
                                           std::string_view fallback) {
  if (auto found = find_in_directories(directories, preferred)) return found;
  return find_in_directories(directories, fallback);
}

TensorRtRuntime find_tensorrt_runtime() {
  const char* ld_library_path = std::getenv("LD_LIBRARY_PATH");
  const std::vector<fs::path> directories =
      tensorrt_search_directories(ld_library_path ? std::optional<std::string_view>(ld_library_path) : std::nullopt);
  std::optional<fs::path> core_library;
  // Each library is searched for on its own, so the three may come from different directories.
  for (const LibraryNames& library : kTensorRtLibraries) {
    std::optional<fs::path> found = find_first_library(directories, library.preferred, library.fallback);
    if (!found) return TensorRtRuntime{};
    // Only the first pass fills this, so the version depends on the table's order. The table is
    // not empty, so the value is set once the loop has run through.
    if (!core_library) core_library = std::move(found);
  }
  return TensorRtRuntime{true, version_from_core_library(*core_library)};
}

}  // namespace quorvel::trt
