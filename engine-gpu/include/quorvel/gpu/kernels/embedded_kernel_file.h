// A CUDA C kernel file carried inside the engine as text (generated from
// engine-gpu/src/kernels/*.cu at build time).
#pragma once

#include <string_view>

namespace quorvel::kernels {

struct EmbeddedKernelFile {
  std::string_view file_name;
  std::string_view text;
};

}  // namespace quorvel::kernels
