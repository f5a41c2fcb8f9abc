/*
 * Loads PTX into a CUDA context, finds functions in the loaded module and launches them on a
 * stream. Loading, unloading and launching first make the context current on the calling thread,
 * because the driver acts on the current one. Ownership runs through shared pointers, from
 * function to module to context.
 */
#include "quorvel/gpu/cuda/module.h"

namespace quorvel::cuda {

Result<std::shared_ptr<const CudaModule>> CudaModule::load_ptx(std::shared_ptr<const CudaContext> context,
                                                               const std::string& ptx, std::string_view step) {
  if (auto current = context->make_current(step); !current) return std::move(current).error();
  const CudaDriver& driver = context->driver();
  CUmodule module = nullptr;
  // cuModuleLoadData is given no length: it reads PTX text up to the terminating NUL, which
  // c_str() supplies.
  if (auto loaded = driver.check(driver.api().cuModuleLoadData(&module, ptx.c_str()), step); !loaded) {
    return std::move(loaded).error();
  }
  return std::make_shared<const CudaModule>(std::move(context), module);
}

CudaModule::~CudaModule() {
  // A module that cannot be unloaded is leaked; there is no caller to tell.
  if (context_->make_current("cuModuleUnload")) context_->driver().api().cuModuleUnload(module_);
}

Result<CudaFunction> CudaFunction::lookup(std::shared_ptr<const CudaModule> module, const std::string& entry,
                                          std::string_view step) {
  const CudaDriver& driver = module->context()->driver();
  CUfunction function = nullptr;
  if (auto found = driver.check(driver.api().cuModuleGetFunction(&function, module->handle(), entry.c_str()), step);
      !found) {
    return std::move(found).error();
  }
  // The module goes along with the handle because a CUfunction is valid only while its module
  // stays loaded.
  return CudaFunction(std::move(module), function);
}

Result<void> CudaFunction::launch(const CudaStream& stream, const LaunchShape& shape, std::span<void*> parameters,
                                  std::string_view step) const {
  // The launch only queues the kernel: success here does not mean it has run, and a fault inside
  // it surfaces at a later call such as synchronize.
  if (auto current = stream.context()->make_current(step); !current) return std::move(current).error();
  const CudaDriver& driver = stream.context()->driver();
  return driver.check(
      driver.api().cuLaunchKernel(function_, shape.grid.x, shape.grid.y, shape.grid.z, shape.block.x, shape.block.y,
                                  shape.block.z, 0, stream.handle(), parameters.data(), nullptr),
      step);
}

}  // namespace quorvel::cuda
