// The engine's kernel sources compiled for the host, and the table that maps
// each entry point name to its host function. A new kernel source is picked
// up by the build (host_kernel_sources.inc); add its entry points here.
#include <array>

#include "host_kernel.h"
#include "kernel_shim.h"

#include "host_kernel_sources.inc"

namespace quorvel_standin {
namespace {

constexpr std::array kHostKernels{
    host_kernel<&letterbox_kernel>("letterbox_kernel"),
    host_kernel<&resize_kernel>("resize_kernel"),
    host_kernel<&resize_crop_kernel>("resize_crop_kernel"),
    host_kernel<&tiled_preprocess_kernel>("tiled_preprocess_kernel"),
    host_kernel<&center_crop_kernel>("center_crop_kernel"),
    host_kernel<&window_frame_kernel>("window_frame_kernel"),
    host_kernel<&power_kernel>("power_kernel"),
    host_kernel<&transpose_per_segment_kernel>("transpose_per_segment_kernel"),
    host_kernel<&power_to_db_kernel>("power_to_db_kernel"),
    host_kernel<&sample_block_sum>("sample_block_sum"),
    host_kernel<&sample_scale_add>("sample_scale_add"),
};

}  // namespace

const HostKernel* find_host_kernel(std::string_view entry) {
  for (const HostKernel& kernel : kHostKernels) {
    if (kernel.entry == entry) return &kernel;
  }
  return nullptr;
}

}  // namespace quorvel_standin
