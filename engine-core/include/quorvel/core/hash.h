// The one SHA-256 routine of the system: file digests as lowercase hex text.
#pragma once

#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel::hash {

// The SHA-256 of the file's contents as 64 lowercase hexadecimal characters.
// Streams the file through a fixed 64 KiB buffer. Fails with the "IO error: {}"
// kind when the file cannot be opened or read, or is not a regular file
// (ReadableFile::open). Safe to call from any thread.
Result<std::string> hash_file(const std::filesystem::path& path);

}  // namespace quorvel::hash
