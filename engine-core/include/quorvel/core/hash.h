// The one SHA-256 routine of the system: digests of files and of bytes as
// lowercase hex text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::hash {

// The SHA-256 of the file's contents as 64 lowercase hexadecimal characters.
// Streams the file through a fixed 64 KiB buffer. Fails with the "IO error: {}"
// kind when the file cannot be opened or read, or is not a regular file
// (ReadableFile::open). Safe to call from any thread.
Result<std::string> hash_file(const std::filesystem::path& path);

// The SHA-256 of bytes already in memory, in the same form. Lets a caller hash
// exactly the bytes it goes on to parse. Fails only when libcrypto does.
Result<std::string> hash_bytes(std::string_view bytes);

}  // namespace quorvel::hash
