// The one SHA-256 routine of the system: digests of files and of bytes as
// lowercase hex text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::hash {

// The SHA-256 of the file's contents as 64 lowercase hexadecimal characters.
// Streams the file through a fixed 64 KiB buffer, reading at most the length
// the file reported when it was opened. Fails with the "IO error: {}" kind
// when the file cannot be opened or read, or is not a regular file
// (ReadableFile::open), with "the file gives more than the {length} bytes its
// length reported when it was opened" when it gives more than that, and with stopped_error() when
// the thread's stop scope asks between reads. Safe to call from any thread.
Result<std::string> hash_file(const std::filesystem::path& path);

// The SHA-256 of bytes already in memory, in the same form. Lets a caller hash
// exactly the bytes it goes on to parse. Fails only when libcrypto does.
Result<std::string> hash_bytes(std::string_view bytes);

}  // namespace quorvel::hash
