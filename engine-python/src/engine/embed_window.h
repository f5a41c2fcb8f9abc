// The number of paths per native embedding batch.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::python {

inline constexpr std::size_t kDefaultEmbedWindow = 256;

// The window for a text of QUORVEL_ENGINE_EMBED_WINDOW (absent when unset):
// trimmed, an optional "+", then decimal digits only, fitting a machine word
// and not 0; anything else, invalid UTF-8 included, gives the default.
std::size_t embed_window_from(std::optional<std::string_view> text);

// Reads the variable now (every call of the embedding methods does). Both
// need the interpreter lock.
std::size_t embed_window();

}  // namespace quorvel::python
