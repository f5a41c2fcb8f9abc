// Signal dispositions belong to the program. NVRTC's compile re-installs the
// SIGINT, SIGTERM and SIGXFSZ handlers it finds with signal(), which adds
// SA_RESTART and drops SA_ONSTACK: blocking calls anywhere in the process
// would then restart after Ctrl-C instead of returning EINTR, and Python
// would never hear it while one waits. A compile that cannot run where those
// changes are refused (signal_sealed_thread.h) runs inside this guard, which
// puts back what the program had.
#pragma once

#include <signal.h>

#include <array>

namespace quorvel::cuda {

// The signals NVRTC's compile re-installs (measured with every catchable
// signal handled: no other disposition changes).
inline constexpr std::array kSignalsNvrtcReinstalls = {SIGINT, SIGTERM, SIGXFSZ};

// While any guard lives, the dispositions of kSignalsNvrtcReinstalls are
// those saved by the first of them; the last to end restores each one that
// changed meanwhile. Guards on several threads at once share one saving, so
// a compile that starts while another runs never saves what the library set.
class KeptSignalDispositions {
 public:
  KeptSignalDispositions();
  ~KeptSignalDispositions();
  KeptSignalDispositions(const KeptSignalDispositions&) = delete;
  KeptSignalDispositions& operator=(const KeptSignalDispositions&) = delete;
};

}  // namespace quorvel::cuda
