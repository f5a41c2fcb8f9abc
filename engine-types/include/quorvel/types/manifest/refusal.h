// Checked<T>: the outcome of a validation helper that names keys bare and
// leaves the error kind to its caller ("Invalid manifest: {}" for
// manifest.toml, "Invalid pipeline manifest: {}" for pipeline.toml).
#pragma once

#include <string>
#include <variant>

namespace quorvel {

// The message text of the check that refused a value.
struct Refusal {
  std::string message;
};

template <class T>
using Checked = std::variant<T, Refusal>;

}  // namespace quorvel
