// What the shim remembers about GPU providers appended to session options.
//
// The record rides on the caller's session options as config entries, so it is
// copied by CloneSessionOptions, freed with the options, and readable through
// the ordinary GetSessionConfigEntry:
//   "quorvel_standin.execution_providers"  appended GPU providers in order ("TensorRT,CUDA")
//   "quorvel_standin.cuda_provider_options" / "quorvel_standin.tensorrt_provider_options"
//                                          the appended key/values, "key=value;" each
#pragma once

#include <onnxruntime_c_api.h>

#include <string_view>

namespace quorvel::standin {

enum class GpuProvider { Cuda, TensorRt };

// Records an appended provider with its options text; a null status on success.
OrtStatus* record_gpu_provider(OrtSessionOptions* options, GpuProvider provider, std::string_view options_text);

// True when a GPU provider was appended to `options`.
bool has_gpu_provider(const OrtSessionOptions* options);

}  // namespace quorvel::standin
