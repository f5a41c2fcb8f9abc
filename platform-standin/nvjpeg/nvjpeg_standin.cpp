// libnvjpeg.so.12 on the CPU: handle and state, image information, decoding
// to interleaved RGB and the version query (major 12). "Device" memory is host
// memory here and the stream is ignored: decoding is finished on return.
//
// Decode settings, shared with the engine's host JPEG decoder so that both
// roads give the same pixels byte for byte:
//   libjpeg-turbo's TurboJPEG API, tjDecompress2 to TJPF_RGB with flags
//   TJFLAG_ACCURATEDCT: accurate integer IDCT and the library's default
//   (smooth, "fancy") chroma upsampling; grey images expanded to three equal
//   channels. A decode that ends with a warning (tjGetErrorCode() ==
//   TJERR_WARNING, e.g. a truncated scan) keeps its pixels; errors fail.
//   TJFLAG_LIMITSCANS besides, which changes no pixel: a JPEG of more than
//   500 scans fails as soon as its 501st begins, whatever its kind.
//
// Progressive JPEGs are refused (NVJPEG_STATUS_JPEG_NOT_SUPPORTED) so that the
// engine's host fallback road runs here as it does for images nvJPEG rejects.
#include <turbojpeg.h>

#include <cstdint>
#include <memory>

#include "quorvel/nvjpeg/nvjpeg_api.h"

namespace quorvel::nvjpeg_sys {

struct nvjpegHandle {
  tjhandle decompressor;
};

struct nvjpegJpegState {};

}  // namespace quorvel::nvjpeg_sys

namespace {

using namespace quorvel::nvjpeg_sys;

constexpr int kDecodeFlags = TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS;

struct Header {
  int width;
  int height;
  int subsampling;
  int colorspace;
};

bool read_header(nvjpegHandle_t handle, const unsigned char* data, std::size_t length, Header& header) {
  if (data == nullptr || length == 0) return false;
  return tjDecompressHeader3(handle->decompressor, data, static_cast<unsigned long>(length), &header.width,
                             &header.height, &header.subsampling, &header.colorspace) == 0;
}

// True when the first frame header is one of the progressive SOF markers.
bool is_progressive(const unsigned char* data, std::size_t length) {
  std::size_t position = 2;  // after SOI
  while (position + 4 <= length) {
    if (data[position] != 0xFF) return false;
    const unsigned char marker = data[position + 1];
    if (marker == 0xFF) {  // fill byte
      ++position;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      position += 2;
      continue;
    }
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
    position += 2 + ((static_cast<std::size_t>(data[position + 2]) << 8) | data[position + 3]);
  }
  return false;
}

nvjpegChromaSubsampling_t chroma_subsampling(int turbo_subsampling) {
  switch (turbo_subsampling) {
    case TJSAMP_444: return NVJPEG_CSS_444;
    case TJSAMP_422: return NVJPEG_CSS_422;
    case TJSAMP_420: return NVJPEG_CSS_420;
    case TJSAMP_440: return NVJPEG_CSS_440;
    case TJSAMP_411: return NVJPEG_CSS_411;
    case TJSAMP_GRAY: return NVJPEG_CSS_GRAY;
    default: return NVJPEG_CSS_UNKNOWN;
  }
}

int component_count(const Header& header) {
  if (header.colorspace == TJCS_GRAY) return 1;
  if (header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK) return 4;
  return 3;
}

}  // namespace

extern "C" {

nvjpegStatus_t nvjpegCreateSimple(nvjpegHandle_t* handle) {
  if (handle == nullptr) return NVJPEG_STATUS_INVALID_PARAMETER;
  tjhandle decompressor = tjInitDecompress();
  if (decompressor == nullptr) return NVJPEG_STATUS_NOT_INITIALIZED;
  *handle = std::make_unique<nvjpegHandle>(nvjpegHandle{decompressor}).release();
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegDestroy(nvjpegHandle_t handle) {
  if (handle == nullptr) return NVJPEG_STATUS_INVALID_PARAMETER;
  std::unique_ptr<nvjpegHandle> owned(handle);
  tjDestroy(owned->decompressor);
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegJpegStateCreate(nvjpegHandle_t handle, nvjpegJpegState_t* state) {
  if (handle == nullptr || state == nullptr) return NVJPEG_STATUS_INVALID_PARAMETER;
  *state = std::make_unique<nvjpegJpegState>().release();
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegJpegStateDestroy(nvjpegJpegState_t state) {
  if (state == nullptr) return NVJPEG_STATUS_INVALID_PARAMETER;
  std::unique_ptr<nvjpegJpegState> owned(state);
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegGetImageInfo(nvjpegHandle_t handle, const unsigned char* data, std::size_t length, int* components,
                                  nvjpegChromaSubsampling_t* subsampling, int* widths, int* heights) {
  if (handle == nullptr || components == nullptr || subsampling == nullptr || widths == nullptr || heights == nullptr) {
    return NVJPEG_STATUS_INVALID_PARAMETER;
  }
  Header header{};
  if (!read_header(handle, data, length, header)) return NVJPEG_STATUS_BAD_JPEG;
  *components = component_count(header);
  *subsampling = chroma_subsampling(header.subsampling);
  // Plane sizes: luma (and K) at full size, chroma divided by the sampling factors, rounded up.
  int horizontal = 1;
  int vertical = 1;
  if (header.subsampling != TJSAMP_GRAY) {
    horizontal = tjMCUWidth[header.subsampling] / 8;
    vertical = tjMCUHeight[header.subsampling] / 8;
  }
  for (int plane = 0; plane < NVJPEG_MAX_COMPONENT; ++plane) {
    const bool present = plane < *components;
    const bool chroma = plane == 1 || plane == 2;
    widths[plane] = !present ? 0 : chroma ? (header.width + horizontal - 1) / horizontal : header.width;
    heights[plane] = !present ? 0 : chroma ? (header.height + vertical - 1) / vertical : header.height;
  }
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegDecode(nvjpegHandle_t handle, nvjpegJpegState_t state, const unsigned char* data,
                            std::size_t length, nvjpegOutputFormat_t output_format, nvjpegImage_t* destination,
                            cudaStream_t) {
  if (handle == nullptr || state == nullptr || destination == nullptr || destination->channel[0] == nullptr ||
      output_format != NVJPEG_OUTPUT_RGBI) {
    return NVJPEG_STATUS_INVALID_PARAMETER;
  }
  Header header{};
  if (!read_header(handle, data, length, header)) return NVJPEG_STATUS_BAD_JPEG;
  if (is_progressive(data, length)) return NVJPEG_STATUS_JPEG_NOT_SUPPORTED;
  const std::size_t row_bytes = static_cast<std::size_t>(header.width) * 3;
  if (destination->pitch[0] < row_bytes) return NVJPEG_STATUS_INVALID_PARAMETER;

  const int decoded =
      tjDecompress2(handle->decompressor, data, static_cast<unsigned long>(length), destination->channel[0],
                    header.width, static_cast<int>(destination->pitch[0]), header.height, TJPF_RGB, kDecodeFlags);
  if (decoded != 0 && tjGetErrorCode(handle->decompressor) != TJERR_WARNING) return NVJPEG_STATUS_BAD_JPEG;
  return NVJPEG_STATUS_SUCCESS;
}

nvjpegStatus_t nvjpegGetProperty(libraryPropertyType type, int* value) {
  if (value == nullptr) return NVJPEG_STATUS_INVALID_PARAMETER;
  switch (type) {
    case MAJOR_VERSION: *value = 12; return NVJPEG_STATUS_SUCCESS;
    case MINOR_VERSION:
    case PATCH_LEVEL: *value = 0; return NVJPEG_STATUS_SUCCESS;
    default: return NVJPEG_STATUS_INVALID_PARAMETER;
  }
}

}  // extern "C"
