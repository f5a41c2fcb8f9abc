// The warning of a manifest whose inference.trt.mode contradicts the legacy
// inference.trt.enabled flag (the mode wins; loading goes on).
#pragma once

#include <toml++/toml.h>

namespace quorvel {

// Looks at the plain table only; any other shape of the keys stays silent.
void warn_on_trt_mode_contradiction(const toml::table& root);

}  // namespace quorvel
