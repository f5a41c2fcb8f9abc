// The device text a PyEngine is constructed with, turned into a Device.
#pragma once

#include <string_view>
#include <variant>

#include "errors/error_mapping.h"
#include "quorvel/types/device.h"

namespace quorvel::python {

// `lowered` is the caller's text after full Unicode lower-casing, `as_passed`
// the text itself. "auto", "cpu", "cuda", "gpu" and "cuda:N" (N an unsigned
// 32-bit decimal with an optional "+") are accepted; anything else gives the
// RuntimeError to raise.
std::variant<Device, LazyPyErr> parse_device_text(std::string_view lowered, std::string_view as_passed);

}  // namespace quorvel::python
