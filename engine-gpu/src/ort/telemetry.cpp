#include "quorvel/gpu/ort/telemetry.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace quorvel::ort {

void switch_telemetry_off() {
  // Not an engine object: a forked child inherits both the variable and this flag.
  static std::atomic<bool> switched{false};
  if (switched.exchange(true)) return;
  constexpr const char* kVariable = "ORT_DISABLE_TELEMETRY";
  const char* value = std::getenv(kVariable);
  if (value == nullptr || std::string_view(value) != "1") setenv(kVariable, "1", 1);
}

}  // namespace quorvel::ort
