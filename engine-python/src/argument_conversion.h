// Converting bound arguments to C++ values. A failed conversion raises the
// converter's error (TypeError for a wrong type, OverflowError for an integer
// out of range) with the note "while processing '<parameter>'".
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::python {

// A converted value, or nullopt when a Python error has been raised.
template <class T>
using Extracted = std::optional<T>;

// A Python str only (no bytes, no path objects), as UTF-8.
Extracted<std::string> extract_text(PyObject* value, std::string_view parameter);

// Any sequence of str; a single str is refused.
Extracted<std::vector<std::string>> extract_text_list(PyObject* value, std::string_view parameter);

// Integers (or objects with __index__) within the type's range.
Extracted<std::uint32_t> extract_u32(PyObject* value, std::string_view parameter);
Extracted<std::size_t> extract_size(PyObject* value, std::string_view parameter);

// Anything float() accepts, narrowed to 32 bits.
Extracted<float> extract_f32(PyObject* value, std::string_view parameter);

// A Python bool or a NumPy boolean scalar; an int is refused.
Extracted<bool> extract_flag(PyObject* value, std::string_view parameter);
// The same for a parameter with a default: `absent` when it was not given
// (None is not a flag).
Extracted<bool> extract_flag_or(PyObject* value, std::string_view parameter, bool absent);

// Absent (not given) or None gives an empty optional; anything else goes to `extract`.
template <class Extract>
auto extract_optional(PyObject* value, std::string_view parameter, Extract extract)
    -> Extracted<std::optional<typename decltype(extract(value, parameter))::value_type>> {
  using Value = typename decltype(extract(value, parameter))::value_type;
  Extracted<std::optional<Value>> absent(std::in_place);
  if (value == nullptr || value == Py_None) return absent;
  auto converted = extract(value, parameter);
  if (!converted) return std::nullopt;
  return Extracted<std::optional<Value>>(std::in_place, std::move(*converted));
}

}  // namespace quorvel::python
