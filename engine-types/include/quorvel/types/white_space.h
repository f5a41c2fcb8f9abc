// Unicode White_Space: the property, trimming and blank text.
#pragma once

#include <string_view>

namespace quorvel {

// True when `code_point` has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Removes leading and trailing characters with the Unicode White_Space
// property. Precondition: `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or only Unicode White_Space.
bool is_blank(std::string_view text);

}  // namespace quorvel
