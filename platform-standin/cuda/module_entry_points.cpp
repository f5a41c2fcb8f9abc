// Modules from NVRTC's PTX, their functions and kernel launches. A function is
// the host-compiled twin of the PTX entry of the same name; a launch runs the
// whole grid before it returns.
#include <map>
#include <new>
#include <string>

#include "driver_state.h"
#include "grid_runner.h"
#include "ptx_module.h"
#include "quorvel/lifetime/immortal.h"

using namespace quorvel_standin;

namespace {

struct Function {
  const HostKernel* kernel;
  bool cooperative;
};

struct Module {
  std::map<std::string, Function*, std::less<>> functions;
};

HandleTable<Module>& modules() {
  static quorvel::Immortal<HandleTable<Module>> table;
  return *table;
}

// Owns the functions; each stays valid while its module is loaded.
HandleTable<Function>& functions() {
  static quorvel::Immortal<HandleTable<Function>> table;
  return *table;
}

constexpr unsigned int kMaxThreadsPerBlock = 1024;
constexpr unsigned int kMaxBlockZ = 64;
constexpr unsigned int kMaxGridYZ = 65535;

bool valid_shape(const GridShape& shape) {
  const auto& [grid, block] = shape;
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0) return false;
  if (grid.x > 0x7fffffffu || grid.y > kMaxGridYZ || grid.z > kMaxGridYZ || block.z > kMaxBlockZ) return false;
  return std::uint64_t{block.x} * block.y * block.z <= kMaxThreadsPerBlock;
}

}  // namespace

extern "C" {

CUresult cuModuleLoadData(Module** module, const void* image) {
  if (CUresult status = begin_context_call("cuModuleLoadData"); status != CUDA_SUCCESS) return status;
  if (module == nullptr || image == nullptr) return CUDA_ERROR_INVALID_VALUE;
  const auto ptx = parse_ptx(static_cast<const char*>(image));
  if (!ptx) return CUDA_ERROR_INVALID_PTX;
  for (const PtxEntry& entry : ptx->entries) {
    const HostKernel* kernel = find_host_kernel(entry.name);
    // A host twin that disagrees with its PTX would read the wrong arguments.
    if (kernel != nullptr && kernel->parameter_count != entry.parameter_count) return CUDA_ERROR_INVALID_IMAGE;
  }
  auto loaded = std::make_unique<Module>();
  for (const PtxEntry& entry : ptx->entries) {
    if (const HostKernel* kernel = find_host_kernel(entry.name)) {
      loaded->functions.emplace(entry.name,
                                functions().insert(std::make_unique<Function>(Function{kernel, ptx->uses_barriers})));
    }
  }
  *module = modules().insert(std::move(loaded));
  return CUDA_SUCCESS;
}

CUresult cuModuleUnload(Module* module) {
  if (CUresult status = begin_context_call("cuModuleUnload"); status != CUDA_SUCCESS) return status;
  const auto unloaded = modules().take(module);
  if (!unloaded) return CUDA_ERROR_INVALID_HANDLE;
  for (const auto& [name, function] : unloaded->functions) functions().take(function);
  return CUDA_SUCCESS;
}

CUresult cuModuleGetFunction(Function** function, Module* module, const char* name) {
  if (CUresult status = begin_context_call("cuModuleGetFunction"); status != CUDA_SUCCESS) return status;
  if (function == nullptr || name == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (!modules().contains(module)) return CUDA_ERROR_INVALID_HANDLE;
  const auto found = module->functions.find(std::string_view(name));
  if (found == module->functions.end()) return CUDA_ERROR_NOT_FOUND;
  *function = found->second;
  return CUDA_SUCCESS;
}

CUresult cuLaunchKernel(Function* function, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                        unsigned int block_x, unsigned int block_y, unsigned int block_z, unsigned int shared_bytes,
                        Stream* stream, void** parameters, void** extra) {
  if (CUresult status = begin_context_call("cuLaunchKernel"); status != CUDA_SUCCESS) return status;
  if (!functions().contains(function)) return CUDA_ERROR_INVALID_HANDLE;
  if (!is_valid_stream(stream)) return CUDA_ERROR_INVALID_HANDLE;
  const GridShape shape{{grid_x, grid_y, grid_z}, {block_x, block_y, block_z}};
  if (!valid_shape(shape)) return CUDA_ERROR_INVALID_VALUE;
  // Dynamic shared memory and the `extra` packing are not offered.
  if (shared_bytes != 0 || extra != nullptr) return CUDA_ERROR_NOT_SUPPORTED;
  if (parameters == nullptr && function->kernel->parameter_count > 0) return CUDA_ERROR_INVALID_VALUE;
  try {
    run_grid(*function->kernel->bind(parameters), shape, function->cooperative);
  } catch (const std::bad_alloc&) {
    // The bound arguments or a cooperative block's thread stacks, on any
    // thread that ran blocks.
    return CUDA_ERROR_OUT_OF_MEMORY;
  }
  return CUDA_SUCCESS;
}

}  // extern "C"
