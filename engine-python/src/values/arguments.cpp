/*
 * Sorts the arguments of one call into slots, one per parameter in signature order. Positional
 * values are laid down first, keyword values are then matched by name, and the required parameters
 * are checked last, so that by then an empty slot means the argument was not given. The slots must
 * arrive filled with nullptr and number at least as many as the parameters; they receive borrowed
 * references.
 */
#include "values/arguments.h"

#include <string>
#include <string_view>

namespace quorvel::python {
namespace {

bool raise_type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

std::string surplus_message(const char* function_name, std::size_t capacity, Py_ssize_t given) {
  std::string message = std::string(function_name) + "() takes ";
  if (capacity == 0) {
    message += "no arguments";
  } else {
    message += "at most " + std::to_string(capacity) + (capacity == 1 ? " argument" : " arguments");
  }
  return message + " (" + std::to_string(given) + " given)";
}

// The index of the parameter called `keyword`, or parameters.size().
std::size_t parameter_index(std::span<const char* const> parameters, std::string_view keyword) {
  std::size_t idx = 0;
  while (idx < parameters.size() && keyword != parameters[idx]) ++idx;
  return idx;
}

}  // namespace

bool bind_arguments_into(const char* function_name, std::span<const char* const> parameters, std::size_t required,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots) {
  const std::size_t positional = static_cast<std::size_t>(nargs);
  // Checked before the copy below, which would otherwise write past the slots.
  if (positional > parameters.size()) {
    return raise_type_error(surplus_message(function_name, parameters.size(), static_cast<Py_ssize_t>(positional)));
  }
  for (std::size_t idx = 0; idx < positional; ++idx) slots[idx] = args[idx];

  const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t keyword_idx = 0; keyword_idx < keyword_count; ++keyword_idx) {
    Py_ssize_t length = 0;
    const char* keyword = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(kwnames, keyword_idx), &length);
    if (keyword == nullptr) return false;
    const std::string_view name(keyword, static_cast<std::size_t>(length));
    const std::size_t slot = parameter_index(parameters, name);
    if (slot == parameters.size()) {
      return raise_type_error(std::string(function_name) + "() got an unexpected keyword argument '" +
                              std::string(name) + "'");
    }
    // A filled slot means that a positional value or an earlier keyword already took this
    // parameter.
    if (slots[slot] != nullptr) {
      return raise_type_error(std::string(function_name) + "() got multiple values for argument '" + std::string(name) +
                              "'");
    }
    // Keyword values follow the positional ones in args: with 2 positional values, keyword 1
    // counted from 0 is args[3].
    slots[slot] = args[positional + static_cast<std::size_t>(keyword_idx)];
  }

  // Required parameters come first in the signature, so the lowest missing one is reported; the
  // message counts positions from 1.
  for (std::size_t idx = 0; idx < required; ++idx) {
    if (slots[idx] == nullptr) {
      return raise_type_error(std::string(function_name) + "() missing required argument '" + parameters[idx] +
                              "' (pos " + std::to_string(idx + 1) + ")");
    }
  }
  return true;
}

}  // namespace quorvel::python
