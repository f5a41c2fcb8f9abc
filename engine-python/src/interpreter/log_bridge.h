// The bridge from the engine's logging facade to Python's `logging`: events of
// level debug and above go to the Python logger named after their target
// ("quorvel_engine::python" -> "quorvel_engine.python"), from whatever thread
// logs; the bridge takes the interpreter lock itself for each event it forwards.
#pragma once

namespace quorvel::python {

// Installs the bridge as the process's log sink unless a sink is already
// installed (then the import goes on without it). Nothing is forwarded once
// the interpreter exits (interpreter_exit.h). Python's `logging` is imported
// here, as the module loads: imported at a call's first record, a signal
// handler's exception raised during that import would be lost to the call.
// Needs the interpreter lock; false with a Python error.
bool install_log_bridge();

}  // namespace quorvel::python
