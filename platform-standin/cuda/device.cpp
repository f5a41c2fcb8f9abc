/*
 * Parses the compute capability from the environment at each call, so a changed variable takes
 * effect without a restart.
 */
#include "device.h"

#include <charconv>
#include <cstdlib>

namespace quorvel_standin {
namespace {

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a minus sign and stops at the first non-digit, hence the sign and end
  // checks.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ComputeCapability> compute_capability() {
  const char* value = std::getenv("QUORVEL_STANDIN_COMPUTE_CAPABILITY");
  if (value == nullptr) return ComputeCapability{8, 6};
  const std::string_view text(value);
  // Splits at the first dot: "8.6.1" leaves "6.1" as the minor part, which parse_number rejects.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, dot));
  const auto minor = parse_number(text.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return ComputeCapability{*major, *minor};
}

}  // namespace quorvel_standin
