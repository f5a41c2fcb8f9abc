// ASCII case folding, for names compared without case (file extensions,
// class labels) that must not depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The text with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

}  // namespace quorvel
