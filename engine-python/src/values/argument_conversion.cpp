/*
 * Turns borrowed Python objects into C++ values, returning nullopt with a Python error set when
 * that fails. The note naming the parameter is added once, by the step that first sees the
 * failure, and callers pass the nullopt on without adding another. The list forms run
 * extract_sequence with a single-item converter, and extract_f32 builds on extract_given_f32,
 * which builds on extract_f64, so their errors follow the same path.
 */
#include "values/argument_conversion.h"

#include <cmath>
#include <limits>

#include "errors/python_error.h"
#include "values/python_ref.h"

namespace quorvel::python {
namespace {

// Needs a Python error already set, since the note is attached to that error.
template <class T>
Extracted<T> fail_with_note(std::string_view parameter) {
  detail::note_parameter(parameter);
  return std::nullopt;
}

std::string type_name(PyObject* value) {
  const PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (text == nullptr) {
    // The name is only wanted for a message, so a failed lookup gives way to a generic word and
    // leaves no error behind.
    PyErr_Clear();
    return "object";
  }
  return text;
}

// Integers up to `maximum`; negative values and larger ones raise OverflowError.
template <class Unsigned>
Extracted<Unsigned> extract_unsigned(PyObject* value, std::string_view parameter, const char* range_message) {
  // Accepts int and objects with __index__; a float such as 2.0 has none and raises TypeError
  // here.
  const PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) return fail_with_note<Unsigned>(parameter);
  const unsigned long long wide = PyLong_AsUnsignedLongLong(index.get());
  // The largest 64-bit value doubles as the error result, so only PyErr_Occurred tells a valid
  // 18446744073709551615 from a failure. Negative integers fail here, with the error the
  // conversion raised.
  if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fail_with_note<Unsigned>(parameter);
  // For 32 bits, 4294967295 passes and 4294967296 is refused.
  if (wide > std::numeric_limits<Unsigned>::max()) {
    PyErr_SetString(PyExc_OverflowError, range_message);
    return fail_with_note<Unsigned>(parameter);
  }
  return static_cast<Unsigned>(wide);
}

// NumPy's boolean scalar type is numpy.bool_ (NumPy 1) or numpy.bool (NumPy 2).
bool is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  const PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  const PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__name__"));
  if (!module || !name) {
    PyErr_Clear();
    return false;
  }
  // A class may set __module__ to something other than a str, hence the check before reading text.
  const char* module_text = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  const char* name_text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (module_text == nullptr || name_text == nullptr) {
    PyErr_Clear();
    return false;
  }
  const std::string_view type_name_text(name_text);
  return std::string_view(module_text) == "numpy" && (type_name_text == "bool_" || type_name_text == "bool");
}

}  // namespace

namespace detail {

void raise_type_error(std::string_view expected, PyObject* value, std::string_view parameter) {
  // Built before the TypeError is set, because type_name may clear the current error.
  const std::string message = "expected " + std::string(expected) + ", not " + type_name(value);
  PyErr_SetString(PyExc_TypeError, message.c_str());
  note_parameter(parameter);
}

void note_parameter(std::string_view parameter) {
  add_note_to_current_error("while processing '" + std::string(parameter) + "'");
}

}  // namespace detail

Extracted<std::string> extract_text(PyObject* value, std::string_view parameter) {
  if (!PyUnicode_Check(value)) return refuse_type<std::string>("str", value, parameter);
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
  if (utf8 == nullptr) return fail_with_note<std::string>(parameter);  // e.g. lone surrogates
  // The explicit length keeps text after an embedded null character.
  return std::string(utf8, static_cast<std::size_t>(length));
}

Extracted<std::vector<std::string>> extract_text_list(PyObject* value, std::string_view parameter) {
  // extract_text has already added the note for a bad item, so extract_sequence passes that
  // failure on as it is.
  return extract_sequence<std::string>(value, parameter, "str",
                                       [&](PyObject* item) { return extract_text(item, parameter); });
}

Extracted<std::string> extract_path(PyObject* value, std::string_view parameter) {
  if (!PyUnicode_Check(value)) return refuse_type<std::string>("str", value, parameter);
  // Uses the file system's encoding and error handler, since the strict UTF-8 of extract_text
  // would refuse a name holding surrogate escapes.
  const PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(value));
  if (!encoded) return fail_with_note<std::string>(parameter);  // a surrogate no escape stands for
  char* bytes = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &bytes, &length) != 0) return fail_with_note<std::string>(parameter);
  return std::string(bytes, static_cast<std::size_t>(length));
}

Extracted<std::vector<std::string>> extract_path_list(PyObject* value, std::string_view parameter) {
  return extract_sequence<std::string>(value, parameter, "str",
                                       [&](PyObject* item) { return extract_path(item, parameter); });
}

Extracted<std::uint32_t> extract_u32(PyObject* value, std::string_view parameter) {
  return extract_unsigned<std::uint32_t>(value, parameter, "int too big to convert to a 32-bit unsigned integer");
}

Extracted<std::size_t> extract_size(PyObject* value, std::string_view parameter) {
  return extract_unsigned<std::size_t>(value, parameter, "int too big to convert to a 64-bit unsigned integer");
}

Extracted<double> extract_f64(PyObject* value, std::string_view parameter) {
  const double converted = PyFloat_AsDouble(value);
  // -1.0 is both the error result and a valid number, so the error state decides.
  if (converted == -1.0 && PyErr_Occurred()) return fail_with_note<double>(parameter);
  return converted;
}

Extracted<GivenFloat> extract_given_f32(PyObject* value, std::string_view parameter) {
  const Extracted<double> converted = extract_f64(value, parameter);
  if (!converted) return std::nullopt;
  const double given = *converted;
  // Values between the largest float and the next power of two round to the
  // largest float; only those beyond become infinite.
  const auto narrowed = static_cast<float>(given);
  // 1e39 is finite but narrows to infinity, so it raises; an infinity given as such passes.
  if (std::isinf(narrowed) && std::isfinite(given)) {
    PyErr_SetString(PyExc_OverflowError, "float too large to convert to a 32-bit float");
    return fail_with_note<GivenFloat>(parameter);
  }
  return GivenFloat{given, narrowed};
}

Extracted<float> extract_f32(PyObject* value, std::string_view parameter) {
  const Extracted<GivenFloat> converted = extract_given_f32(value, parameter);
  if (!converted) return std::nullopt;
  return converted->narrowed;
}

Extracted<bool> extract_flag(PyObject* value, std::string_view parameter) {
  if (PyBool_Check(value)) return value == Py_True;
  if (!is_numpy_bool(value)) return refuse_type<bool>("bool", value, parameter);
  // Only NumPy booleans get here; PyObject_IsTrue on its own would also accept 1 or a non-empty
  // list.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return fail_with_note<bool>(parameter);
  return truth == 1;
}

Extracted<bool> extract_flag_or(PyObject* value, std::string_view parameter, bool absent) {
  // nullptr is how bind_arguments marks a parameter that was not given.
  if (value == nullptr) return absent;
  return extract_flag(value, parameter);
}

}  // namespace quorvel::python
