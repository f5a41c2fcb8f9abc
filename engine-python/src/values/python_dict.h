// Dictionaries with keys in a fixed order, as the module returns them.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <utility>

namespace quorvel::python {

// A new dict holding `entries` in order. Each value is a new reference that
// the call takes over (also on failure); a null value means its conversion
// failed, and the call returns nullptr with that error kept.
PyObject* ordered_dict(std::initializer_list<std::pair<const char*, PyObject*>> entries);

}  // namespace quorvel::python
