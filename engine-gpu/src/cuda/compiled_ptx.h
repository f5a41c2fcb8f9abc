// The PTX of each kernel source, compiled by NVRTC once per process: a source
// holds several kernels, and every engine a process makes loads the same ones,
// so each kernel and each engine loads the text compiled the first time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::cuda {

// The PTX of `source`, compiled on the first ask that succeeds. A failed
// compile is not kept; its error is that of compile_ptx with `label` in it.
Result<std::shared_ptr<const std::string>> compiled_ptx(std::string_view source, std::string_view label);

}  // namespace quorvel::cuda
