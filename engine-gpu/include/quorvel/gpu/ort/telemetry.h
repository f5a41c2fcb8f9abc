// ONNX Runtime's telemetry, unless switched off when the first environment is
// created, starts a process-wide worker thread that lives for the rest of the
// process (releasing the environment or disabling telemetry events keeps it)
// and that the runtime's teardown at exit waits for. A forked child inherits
// the state without the thread: the teardown there destroys a condition
// variable still counting the absent thread as a waiter, and waits for ever.
// Its tasks also end the process when memory runs out (nothing catches what
// they throw). Without the thread every process ends as any other, and runs
// every library's exit handlers.
//
// The runtime offers no switch but the environment variable
// ORT_DISABLE_TELEMETRY, and the C library's environment must not change
// while another thread may read it (a reader can miss a variable or read
// freed memory). So the variable is set once per process, as early as the
// engine is there: when the Python module is imported, before the engine
// starts any thread. It stays set.
#pragma once

namespace quorvel::ort {

// Sets ORT_DISABLE_TELEMETRY to "1" (over any other value) on the first call
// in the process; later calls change nothing.
void switch_telemetry_off();

}  // namespace quorvel::ort
