// Reading a whole file as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// The file's bytes, which must be valid UTF-8. A failure to open or read
// (a directory included) is "IO error: {}" with the system's description;
// bytes that are not UTF-8 are "IO error: stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace quorvel::audio_ensemble
