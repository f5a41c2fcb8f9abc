// NVRTC, the run-time CUDA C compiler, opened at run time. The engine compiles
// the kernel sources it carries to PTX with it; no GPU is needed to compile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/dynamic_library.h"
#include "quorvel/types/result.h"

namespace quorvel::cuda {

using nvrtcResult = int;
struct _nvrtcProgram;
using nvrtcProgram = _nvrtcProgram*;

struct NvrtcApi {
  nvrtcResult (*nvrtcCreateProgram)(nvrtcProgram* program, const char* source, const char* name, int header_count,
                                    const char* const* headers, const char* const* include_names);
  nvrtcResult (*nvrtcCompileProgram)(nvrtcProgram program, int option_count, const char* const* options);
  nvrtcResult (*nvrtcGetProgramLogSize)(nvrtcProgram program, std::size_t* size);
  nvrtcResult (*nvrtcGetProgramLog)(nvrtcProgram program, char* log);
  nvrtcResult (*nvrtcGetPTXSize)(nvrtcProgram program, std::size_t* size);
  nvrtcResult (*nvrtcGetPTX)(nvrtcProgram program, char* ptx);
  nvrtcResult (*nvrtcDestroyProgram)(nvrtcProgram* program);
  const char* (*nvrtcGetErrorString)(nvrtcResult result);
};

class Nvrtc {
 public:
  // Opens libnvrtc.so.13, else libnvrtc.so.12, with every entry point
  // resolved; the library stays loaded for the rest of the process. Error:
  // see DynamicLibrary.
  static Result<Nvrtc> load();

  // Compiles `source` with no options and returns its PTX text, on a thread
  // of its own that keeps the program's signal dispositions in place
  // (signal_sealed_thread.h). The program is named "<name>.cu" in compiler
  // messages. Errors: "<step>: <NVRTC error>", and for a failed compilation
  // "<step>: <NVRTC error>: <compiler log>"; NVRTC out of memory, its
  // builtins library unmapped for want of memory, or an address space without
  // room for a compile give the out-of-memory error of out_of_memory().
  Result<std::string> compile_ptx(std::string_view source, std::string_view name, std::string_view step) const;

 private:
  Nvrtc(DynamicLibrary library, const NvrtcApi& api) : library_(std::move(library)), api_(api) {}

  DynamicLibrary library_;
  NvrtcApi api_;
};

// Loads NVRTC, once per process, and compiles `source` to PTX; every failure,
// loading included, is "nvrtc compile <name>: <description>", but for memory
// that ran short (the out-of-memory error, as it is).
Result<std::string> compile_ptx(std::string_view source, std::string_view name);

}  // namespace quorvel::cuda
