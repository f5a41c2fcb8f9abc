// Reading a manifest or label file as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel {

// The whole file as text. Fails with the Io errors of read_file (a directory
// gives "Is a directory (os error 21)"), or "stream did not contain valid
// UTF-8" for bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quorvel
