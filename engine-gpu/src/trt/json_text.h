// The one JSON spelling of a text used by the TensorRT cache: quoted, with
// quotation marks, backslashes and control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::trt {

std::string json_string(std::string_view text);

}  // namespace quorvel::trt
