// The write behind replace_file and OutputFolder: one entry of a folder,
// written in place or through a temporary file renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel {

// Writes `bytes` as `name` relative to the open folder `folder` (AT_FDCWD for
// the working directory), with the rules of `replace_file`, except that a
// symbolic link at the last component of `name` is replaced by the new file,
// never followed. `name` holds no NUL.
Result<void> replace_entry(int folder, const std::filesystem::path& name, std::span<const std::uint8_t> bytes);

}  // namespace quorvel
