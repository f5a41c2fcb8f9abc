// Reading a manifest or label file: the metadata query that decides "not
// found", then one whole-file read as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel {

// True when the file system can report the path's metadata (the path need
// not be a regular file).
bool has_metadata(const std::filesystem::path& path);

// The whole file as text. Fails with Io carrying the operating-system error
// (a directory gives "Is a directory"), or "stream did not contain valid
// UTF-8" for bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quorvel
