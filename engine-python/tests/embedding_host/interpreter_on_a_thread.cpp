// A test-only program that embeds Python as applications do, with the
// interpreter started on a thread of its own rather than on the process's
// first thread: runs its arguments as the python command line would
// (interpreter_on_a_thread script.py args...) and exits with its status.
#include <Python.h>

#include <thread>

int main(int argc, char** argv) {
  int status = 1;
  std::thread interpreter([&] {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    PyStatus set = PyConfig_SetBytesArgv(&config, argc, argv);
    if (!PyStatus_Exception(set)) set = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(set)) Py_ExitStatusException(set);
    status = Py_RunMain();
  });
  interpreter.join();
  return status;
}
