// Reading a whole file into memory in one pass, and taking its bytes as text.
#pragma once

#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel {

// The file's bytes. Fails with the "IO error: {}" kind carrying the operating
// system's error (a directory gives "Is a directory").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The bytes as text when they are valid UTF-8, else the "IO error: {}" kind
// with "stream did not contain valid UTF-8".
Result<std::string> utf8_text(std::string bytes);

}  // namespace quorvel
