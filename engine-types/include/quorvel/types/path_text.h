// Paths in the engine's texts: the display form and the quoted debug form.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// A path's display form: its bytes as lossy UTF-8.
std::string path_display(const std::filesystem::path& path);

// A path's quoted debug form: the display form in double quotes, with
// backslash, double quote, tab, carriage return and line feed escaped as \\,
// \", \t, \r, \n and other control characters as \u{hex}.
std::string path_debug(const std::filesystem::path& path);

}  // namespace quorvel
