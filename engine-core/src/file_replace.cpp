#include "quorvel/core/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "quorvel/core/file_descriptor.h"

namespace quorvel {
namespace {

QuorvelEngineError last_os_error() { return QuorvelEngineError::io(std::error_code(errno, std::system_category())); }

Result<void> write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_os_error();
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

// A name no other writer of this process (or another) picks at the same time.
std::filesystem::path temporary_name_beside(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path temporary = target;
  temporary.replace_filename("." + target.filename().native() + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
  return temporary;
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return last_os_error();
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (!file.close()) return last_os_error();
  return ok();
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path temporary = temporary_name_beside(target);
  Result<void> written = write_new_file(temporary, bytes);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = last_os_error();
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace quorvel
