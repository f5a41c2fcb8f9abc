/*
 * Turns kernel source into a launchable function in three steps: get its PTX, load that as a
 * module in the context, look up the entry point. The first step to fail returns its error, and
 * the label in the step names tells which kernel it was.
 */
#include "quorvel/gpu/cuda/kernel_loader.h"

#include <string>

#include "compiled_ptx.h"

namespace quorvel::cuda {

Result<CudaFunction> load_kernel(const std::shared_ptr<const CudaContext>& context, const KernelSource& source) {
  const std::string label(source.label);
  QUORVEL_TRY(auto ptx, compiled_ptx(source.text, label));
  QUORVEL_TRY(auto module, CudaModule::load_ptx(context, *ptx, "load_module " + label));
  return CudaFunction::lookup(std::move(module), std::string(source.entry), "load_function " + label);
}

}  // namespace quorvel::cuda
