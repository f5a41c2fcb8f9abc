/*
 * Turns lowered device text into a Device by trying the fixed words first and the "cuda:" prefix
 * after them; errors are returned, not raised.
 */
#include "engine/device_text.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quorvel::python {
namespace {

// An optional single "+" then one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_ordinal(std::string_view text) {
  // Only one sign is dropped: "+1" gives 1, while "++1" fails at the second "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    // Tested after every digit, so value stays small enough that the next multiplication cannot
    // wrap 64 bits, however long the text.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::variant<Device, LazyPyErr> parse_device_text(std::string_view lowered, std::string_view as_passed) {
  if (lowered == "auto") return Device::auto_select();
  if (lowered == "cpu") return Device::cpu();
  if (lowered == "cuda" || lowered == "gpu") return Device::cuda(0);
  constexpr std::string_view kCudaPrefix = "cuda:";
  if (lowered.starts_with(kCudaPrefix)) {
    if (const std::optional<std::uint32_t> ordinal = parse_ordinal(lowered.substr(kCudaPrefix.size()))) {
      return Device::cuda(*ordinal);
    }
    // An empty ordinal, as in "cuda:", ends here too, not at the unknown-device error.
    return LazyPyErr(PyErrClass::RuntimeError, "Invalid CUDA device index: " + std::string(lowered));
  }
  return LazyPyErr(PyErrClass::RuntimeError,
                   "Unknown device '" + std::string(as_passed) + "'. Use: auto, cpu, cuda, cuda:N");
}

}  // namespace quorvel::python
