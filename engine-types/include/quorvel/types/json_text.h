// The pieces of the JSON documents the engine writes: numbers and strings.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The number form of the JSON documents: the shortest digits that read back
// to the same double, whole values keeping ".0"; magnitudes in [1e-5, 1e16)
// and zero positional, others as "1e-7" / "2.5e16". JSON has no NaN or
// infinities: those give the literal "null".
std::string json_number(double value);

// A JSON string literal: quoted, with the quotation mark, backslash and the
// control characters below U+0020 escaped (short forms where JSON has them,
// else "\u00xx" in lower-case hex); every other byte, non-ASCII included, as is.
std::string json_string(std::string_view text);

}  // namespace quorvel
