#include "quorvel/gpu/models/image_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "quorvel/gpu/decode/host_upload.h"

namespace quorvel::models {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor when the read is done, whichever way it ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  std::error_code status_error;
  static_cast<void>(std::filesystem::status(path, status_error));
  if (status_error) return QuorvelEngineError::image_not_found(path);

  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return QuorvelEngineError::io(last_error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count < 0) {
      if (errno == EINTR) continue;
      return QuorvelEngineError::io(last_error());
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  return bytes;
}

Result<SourceImage> SourceImage::read(const ImageInput& image) {
  const auto* path = std::get_if<std::filesystem::path>(&image);
  if (path == nullptr) return SourceImage(image, {});
  QUORVEL_TRY(std::vector<std::uint8_t> bytes, read_image_file(*path));
  return SourceImage(image, std::move(bytes));
}

bool SourceImage::needs_decoder() const { return !std::holds_alternative<RawImage>(*image_); }

Result<GpuRgbImage> SourceImage::to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder) const {
  if (const auto* raw = std::get_if<RawImage>(image_)) {
    return decode::raw_to_gpu(stream, raw->data, raw->width, raw->height, raw->stride, raw->format);
  }
  if (const auto* encoded = std::get_if<EncodedImage>(image_)) return decoder.decode_to_gpu(stream, encoded->bytes);
  return decoder.decode_to_gpu(stream, file_bytes_);
}

Result<GpuRgbImage> decode_image_to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder,
                                        const ImageInput& image) {
  QUORVEL_TRY(const SourceImage source, SourceImage::read(image));
  return source.to_gpu(stream, decoder);
}

}  // namespace quorvel::models
