/*
 * Passes each call to the function pointer of the same name in the outcome kept by
 * dynamic::nvjpeg(). Whichever function is called first may therefore trigger the load, and the
 * later ones reuse its outcome.
 */
#include "quorvel/nvjpeg/nvjpeg_forwarding.h"

#include "quorvel/nvjpeg/nvjpeg_loader.h"

namespace quorvel::nvjpeg_sys {
namespace {

// Null when the outcome is an NvjpegInitError. The pointer stays valid between calls because the
// cell is never emptied.
const NvjpegLib* loaded() { return std::get_if<NvjpegLib>(&dynamic::nvjpeg()); }

}  // namespace

nvjpegStatus_t nvjpegCreateSimple(nvjpegHandle_t* handle) {
  const NvjpegLib* lib = loaded();
  // The library has this status code too, so the status alone does not prove that loading failed;
  // dynamic::nvjpeg() holds the reason.
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED : lib->nvjpegCreateSimple(handle);
}

nvjpegStatus_t nvjpegJpegStateCreate(nvjpegHandle_t handle, nvjpegJpegState_t* state) {
  const NvjpegLib* lib = loaded();
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED : lib->nvjpegJpegStateCreate(handle, state);
}

nvjpegStatus_t nvjpegGetImageInfo(nvjpegHandle_t handle, const unsigned char* data, std::size_t length, int* components,
                                  nvjpegChromaSubsampling_t* subsampling, int* widths, int* heights) {
  const NvjpegLib* lib = loaded();
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED
                        : lib->nvjpegGetImageInfo(handle, data, length, components, subsampling, widths, heights);
}

nvjpegStatus_t nvjpegDecode(nvjpegHandle_t handle, nvjpegJpegState_t state, const unsigned char* data,
                            std::size_t length, nvjpegOutputFormat_t output_format, nvjpegImage_t* destination,
                            cudaStream_t stream) {
  const NvjpegLib* lib = loaded();
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED
                        : lib->nvjpegDecode(handle, state, data, length, output_format, destination, stream);
}

// If loading failed, no state was created through these functions, so the early return leaves
// nothing unreleased.
nvjpegStatus_t nvjpegJpegStateDestroy(nvjpegJpegState_t state) {
  const NvjpegLib* lib = loaded();
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED : lib->nvjpegJpegStateDestroy(state);
}

nvjpegStatus_t nvjpegDestroy(nvjpegHandle_t handle) {
  const NvjpegLib* lib = loaded();
  return lib == nullptr ? NVJPEG_STATUS_NOT_INITIALIZED : lib->nvjpegDestroy(handle);
}

}  // namespace quorvel::nvjpeg_sys
