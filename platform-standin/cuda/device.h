// The stand-in's one device: its fixed name and the compute capability taken
// from QUORVEL_STANDIN_COMPUTE_CAPABILITY ("8.6" when unset).
#pragma once

#include <optional>
#include <string_view>

namespace quorvel_standin {

inline constexpr std::string_view kDeviceName = "Quorvel CPU Stand-in";

struct ComputeCapability {
  int major;
  int minor;
};

// Nothing when the variable is set but not "<major>.<minor>".
std::optional<ComputeCapability> compute_capability();

}  // namespace quorvel_standin
