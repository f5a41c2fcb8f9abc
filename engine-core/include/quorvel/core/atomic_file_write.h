// Writing a whole file so that readers see the old contents or the new ones,
// never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel {

// Writes `contents` to a new temporary file in the target's folder, checks
// that every byte reached the disk and the file closed cleanly, then renames
// it over `target` (a symbolic link is followed to the file it names). The
// parent folder is not created. On failure the temporary file is removed,
// `target` is left as it was, and the "IO error: {}" kind carries the
// operating system's text.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view contents);

}  // namespace quorvel
