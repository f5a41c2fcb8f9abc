// Finding and opening nvJPEG at run time, once per process.
//
// The outcome (the library or why it could not be loaded) lives in one
// process-wide cell, filled by the first caller and never emptied, so a failed
// load is not retried; the library, once loaded, stays open until the process ends.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/nvjpeg/nvjpeg_init_error.h"
#include "quorvel/nvjpeg/nvjpeg_lib.h"

namespace quorvel::nvjpeg_sys::dynamic {

using NvjpegOutcome = std::variant<NvjpegLib, NvjpegInitError>;

// The cell: loads on first use (concurrent first callers wait for one load),
// then answers with the same outcome for the rest of the process.
const NvjpegOutcome& nvjpeg();

// The loading procedure behind the cell. Reads QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH.
NvjpegOutcome load_nvjpeg();

// Resolves nvjpegGetProperty in `library`, or MissingSymbol naming it.
std::variant<nvjpegGetPropertyFn, NvjpegInitError> load_symbol(void* library);

// The candidates in the order they are tried. A non-empty `override_path` is
// the only one. Otherwise "libnvjpeg.so.12", "libnvjpeg.so", then
// <entry>/lib64/libnvjpeg.so.12 for each entry of `search_root` whose name
// begins with "cuda" and where that path is a file (links followed), in path order.
std::vector<std::string> nvjpeg_candidates(const char* override_path, const std::filesystem::path& search_root);

}  // namespace quorvel::nvjpeg_sys::dynamic
