// Our declarations of the few nvJPEG (CUDA 12) types and entry points the
// engine uses, matching the C interface of libnvjpeg.so.12.
#pragma once

#include <cstddef>

namespace quorvel::nvjpeg_sys {

// Status codes are a 32-bit C enumeration; 0 is success.
using nvjpegStatus_t = int;
inline constexpr nvjpegStatus_t NVJPEG_STATUS_SUCCESS = 0;
inline constexpr nvjpegStatus_t NVJPEG_STATUS_NOT_INITIALIZED = 1;
inline constexpr nvjpegStatus_t NVJPEG_STATUS_INVALID_PARAMETER = 2;
inline constexpr nvjpegStatus_t NVJPEG_STATUS_BAD_JPEG = 3;
inline constexpr nvjpegStatus_t NVJPEG_STATUS_JPEG_NOT_SUPPORTED = 4;

// Chroma subsampling reported by nvjpegGetImageInfo.
using nvjpegChromaSubsampling_t = int;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_444 = 0;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_422 = 1;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_420 = 2;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_440 = 3;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_411 = 4;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_GRAY = 6;
inline constexpr nvjpegChromaSubsampling_t NVJPEG_CSS_UNKNOWN = -1;

// Output format of nvjpegDecode; RGBI is interleaved R, G, B in channel 0.
using nvjpegOutputFormat_t = int;
inline constexpr nvjpegOutputFormat_t NVJPEG_OUTPUT_RGBI = 5;

// Property asked of nvjpegGetProperty.
using libraryPropertyType = int;
inline constexpr libraryPropertyType MAJOR_VERSION = 0;
inline constexpr libraryPropertyType MINOR_VERSION = 1;
inline constexpr libraryPropertyType PATCH_LEVEL = 2;

inline constexpr int NVJPEG_MAX_COMPONENT = 4;

// Opaque objects of the library; the CUDA stream is the driver's.
struct nvjpegHandle;
using nvjpegHandle_t = nvjpegHandle*;
struct nvjpegJpegState;
using nvjpegJpegState_t = nvjpegJpegState*;
struct CUstream_st;
using cudaStream_t = CUstream_st*;

// Where nvjpegDecode writes: one pointer and row pitch (bytes) per channel.
struct nvjpegImage_t {
  unsigned char* channel[NVJPEG_MAX_COMPONENT];
  std::size_t pitch[NVJPEG_MAX_COMPONENT];
};

// The entry points' signatures.
using nvjpegCreateSimpleFn = nvjpegStatus_t (*)(nvjpegHandle_t* handle);
using nvjpegJpegStateCreateFn = nvjpegStatus_t (*)(nvjpegHandle_t handle, nvjpegJpegState_t* state);
using nvjpegGetImageInfoFn = nvjpegStatus_t (*)(nvjpegHandle_t handle, const unsigned char* data, std::size_t length,
                                                int* components, nvjpegChromaSubsampling_t* subsampling, int* widths,
                                                int* heights);
using nvjpegDecodeFn = nvjpegStatus_t (*)(nvjpegHandle_t handle, nvjpegJpegState_t state, const unsigned char* data,
                                          std::size_t length, nvjpegOutputFormat_t output_format,
                                          nvjpegImage_t* destination, cudaStream_t stream);
using nvjpegJpegStateDestroyFn = nvjpegStatus_t (*)(nvjpegJpegState_t state);
using nvjpegDestroyFn = nvjpegStatus_t (*)(nvjpegHandle_t handle);
using nvjpegGetPropertyFn = nvjpegStatus_t (*)(libraryPropertyType type, int* value);

}  // namespace quorvel::nvjpeg_sys
