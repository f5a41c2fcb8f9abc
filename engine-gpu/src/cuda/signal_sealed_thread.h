// NVRTC's compile installs process-wide dispositions of its own for SIGINT,
// SIGTERM and SIGXFSZ while it runs (its handler, which ends the process, or
// SIG_IGN), and puts back what it found with signal(), which adds SA_RESTART.
// A Ctrl-C in that window ran NVRTC's handler on whichever thread took it, and
// the process ended without the program hearing it.
//
// So a compile runs on a thread of its own whose changes of those three
// dispositions are answered as done without being made, with the program's
// disposition given back as the old one (disposition_seal.h, served by the
// calling thread while it waits): NVRTC's handlers are never installed and
// the program's stay in place throughout. The thread blocks the asynchronous
// signals, so one sent to the process meanwhile is taken by another thread,
// runs the program's handler there, and interrupts none of NVRTC's system
// calls; the signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) stay open, so a crash inside NVRTC reaches the program's handlers
// (faulthandler among them) as on any other thread. Where the kernel offers no
// such filter, or the system starts no thread (a memory limit), the compile
// runs as before, with the program's dispositions put back after it
// (kept_signal_dispositions.h).
#pragma once

#include <array>
#include <csignal>
#include <functional>

namespace quorvel::cuda {

// The signals a fault raises on the thread that caused it.
inline constexpr std::array kFaultSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Runs `work` on such a thread and waits for it; on the calling thread, with
// the dispositions put back after it, when no thread can be started.
void run_signal_sealed(const std::function<void()>& work);

}  // namespace quorvel::cuda
