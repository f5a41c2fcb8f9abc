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

#include "values/python_ref.h"

namespace quorvel::python {

// A converted value, or nullopt when a Python error has been raised.
template <class T>
using Extracted = std::optional<T>;

// A Python str only (no bytes, no path objects), as UTF-8.
Extracted<std::string> extract_text(PyObject* value, std::string_view parameter);

// Any sequence of str; a single str is refused.
Extracted<std::vector<std::string>> extract_text_list(PyObject* value, std::string_view parameter);

// A Python str naming a file (no bytes, no path objects), as the operating
// system's bytes by os.fsencode's rule: a name os.listdir gave with its
// undecodable bytes as surrogate escapes names that same file again.
Extracted<std::string> extract_path(PyObject* value, std::string_view parameter);

// Any sequence of such names; a single str is refused.
Extracted<std::vector<std::string>> extract_path_list(PyObject* value, std::string_view parameter);

// Raises TypeError "expected <expected>, not <type of value>" with the note
// naming the parameter; always returns nullopt.
template <class T>
Extracted<T> refuse_type(std::string_view expected, PyObject* value, std::string_view parameter);

// Any sequence but a str, each item turned into a T by `convert(item)`, which
// returns Extracted<T> and raises (with the note) on failure. `item_kind`
// names the items in the TypeErrors of a str ("... pass a list of <item_kind>")
// and of a non-sequence ("expected a sequence of <item_kind>, not ...").
template <class T, class Convert>
Extracted<std::vector<T>> extract_sequence(PyObject* value, std::string_view parameter, std::string_view item_kind,
                                           Convert convert);

// Integers (or objects with __index__) within the type's range.
Extracted<std::uint32_t> extract_u32(PyObject* value, std::string_view parameter);
Extracted<std::size_t> extract_size(PyObject* value, std::string_view parameter);

// Anything float() accepts, as the double it gives: for a value the engine
// judges as given (a detection threshold).
Extracted<double> extract_f64(PyObject* value, std::string_view parameter);

// A 32-bit float parameter: the double the caller gave, which range checks
// judge, and the value narrowed to 32 bits, which the engine uses.
struct GivenFloat {
  double given = 0.0;
  float narrowed = 0.0f;
};

// Anything float() accepts. NaN and the infinities narrow to themselves; a
// finite value beyond the largest 32-bit float raises OverflowError "float
// too large to convert to a 32-bit float".
Extracted<GivenFloat> extract_given_f32(PyObject* value, std::string_view parameter);

// The same, the narrowed value alone.
Extracted<float> extract_f32(PyObject* value, std::string_view parameter);

// The narrowed value of an optional parameter.
inline std::optional<float> narrowed(const std::optional<GivenFloat>& value) {
  if (!value) return std::nullopt;
  return value->narrowed;
}

// A Python bool or a NumPy boolean scalar; an int is refused.
Extracted<bool> extract_flag(PyObject* value, std::string_view parameter);
// The same for a parameter with a default: `absent` when it was not given
// (None is not a flag).
Extracted<bool> extract_flag_or(PyObject* value, std::string_view parameter, bool absent);

namespace detail {
void raise_type_error(std::string_view expected, PyObject* value, std::string_view parameter);
// Adds the note naming the parameter to the error being raised.
void note_parameter(std::string_view parameter);
}  // namespace detail

template <class T>
Extracted<T> refuse_type(std::string_view expected, PyObject* value, std::string_view parameter) {
  detail::raise_type_error(expected, value, parameter);
  return std::nullopt;
}

template <class T, class Convert>
Extracted<std::vector<T>> extract_sequence(PyObject* value, std::string_view parameter, std::string_view item_kind,
                                           Convert convert) {
  if (PyUnicode_Check(value)) {
    const std::string message = "a str cannot be taken as a list; pass a list of " + std::string(item_kind);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    detail::note_parameter(parameter);
    return std::nullopt;
  }
  if (!PySequence_Check(value)) {
    return refuse_type<std::vector<T>>("a sequence of " + std::string(item_kind), value, parameter);
  }
  const Py_ssize_t length = PySequence_Size(value);
  if (length < 0) {
    detail::note_parameter(parameter);
    return std::nullopt;
  }
  std::vector<T> items;
  items.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t idx = 0; idx < length; ++idx) {
    const PyRef item = PyRef::steal(PySequence_GetItem(value, idx));
    if (!item) {
      detail::note_parameter(parameter);
      return std::nullopt;
    }
    Extracted<T> converted = convert(item.get());
    if (!converted) return std::nullopt;
    items.push_back(std::move(*converted));
  }
  return items;
}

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
