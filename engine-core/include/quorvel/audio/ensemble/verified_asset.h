// Reading an ensemble asset once and checking those very bytes against the
// digest written in ensemble.toml, so what is parsed is what was checked.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// The file's bytes when their SHA-256 (lowercase hex) equals `expected_sha256`
// byte for byte; an upper-case digest therefore never matches. Fails with the
// "IO error: {}" kind when the file cannot be read, and with "Model hash
// mismatch for '{}': expected {}, actual {}" naming `subject` otherwise.
Result<std::string> read_verified_asset(const std::filesystem::path& path, std::string_view expected_sha256,
                                        std::string subject);

}  // namespace quorvel::audio
