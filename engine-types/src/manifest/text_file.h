// Reading a manifest or label file as UTF-8 text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel {

// The largest manifest or label file read (256 MiB): far above any real one.
inline constexpr std::uint64_t kLargestTextFileBytes = 256ull << 20;

// The whole file, of at most kLargestTextFileBytes, as text. Fails with the
// Io errors of read_file (a directory gives "Is a directory (os error 21)"),
// a larger file with "failed to read '{path}': the file is larger than the
// limit of 268435456 bytes", or "stream did not contain valid UTF-8" for
// bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quorvel
