// Writing a whole file so that nobody ever sees it half written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel {

// Writes `bytes` to a new temporary file beside `target` and renames it over
// `target` (replacing an existing file). On failure the temporary file is
// removed and `target` is left as it was. Fails with the "IO error: {}" kind
// carrying the operating system's text.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace quorvel
