// nvJPEG's entry points under their own names and arguments, so the decoder
// calls nvJPEG as if it were linked. Each fills the cell if it is empty
// (nvjpeg_loader.h), returns NVJPEG_STATUS_NOT_INITIALIZED without calling
// anything when the cell holds an error, and otherwise forwards unchanged.
#pragma once

#include "quorvel/nvjpeg/nvjpeg_api.h"

namespace quorvel::nvjpeg_sys {

nvjpegStatus_t nvjpegCreateSimple(nvjpegHandle_t* handle);
nvjpegStatus_t nvjpegJpegStateCreate(nvjpegHandle_t handle, nvjpegJpegState_t* state);
nvjpegStatus_t nvjpegGetImageInfo(nvjpegHandle_t handle, const unsigned char* data, std::size_t length, int* components,
                                  nvjpegChromaSubsampling_t* subsampling, int* widths, int* heights);
nvjpegStatus_t nvjpegDecode(nvjpegHandle_t handle, nvjpegJpegState_t state, const unsigned char* data,
                            std::size_t length, nvjpegOutputFormat_t output_format, nvjpegImage_t* destination,
                            cudaStream_t stream);
nvjpegStatus_t nvjpegJpegStateDestroy(nvjpegJpegState_t state);
nvjpegStatus_t nvjpegDestroy(nvjpegHandle_t handle);

}  // namespace quorvel::nvjpeg_sys
