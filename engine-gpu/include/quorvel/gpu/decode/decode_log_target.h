// The log target of the image decode on the device road: the decoder's
// fallbacks to the host and the JPEG files that end early.
#pragma once

#include <string_view>

namespace quorvel::decode {

inline constexpr std::string_view kDecodeLogTarget = "quorvel_engine_gpu::decode";

}  // namespace quorvel::decode
