// Writing a whole file so that readers see the old contents or the new ones,
// never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel {

// Writes `bytes` to a new temporary file in the target's folder, checks
// that every byte reached the disk and the file closed cleanly, then renames
// it over `target` (a symbolic link is followed to the file it names). The
// parent folder is not created. On failure the temporary file is removed,
// `target` is left as it was, and the "IO error: {}" kind carries the
// operating system's text.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace quorvel
