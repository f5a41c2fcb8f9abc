// The engine-free module functions hash_file, day_night and verify_model, and
// the bodies that the PyEngine methods of the same names share with them. Each
// hears signals while it reads (a handler's exception, KeyboardInterrupt for
// Ctrl-C, is raised in place of its result) and lets the interpreter lock go
// while it reads, hashes or decodes, so the program's other threads run.
#pragma once

#include <Python.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::python {

// Each returns a new reference, or nullptr with a Python error set.

// The file's SHA-256 as 64 lower-case hexadecimal digits.
PyObject* hash_file_object(const std::string& path);

// {"classification": "day" | "night", "mean_brightness": float}.
PyObject* day_night_object(const std::string& path);

// {"status": ...} with the mismatch's expected and actual values.
PyObject* verify_model_object(const std::filesystem::path& model_dir, std::string_view model_id);

extern PyMethodDef hash_file_definition;
extern PyMethodDef day_night_definition;
extern PyMethodDef verify_model_definition;

}  // namespace quorvel::python
