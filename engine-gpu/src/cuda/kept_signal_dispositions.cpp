#include "kept_signal_dispositions.h"

#include <cstddef>
#include <mutex>

#include "quorvel/lifetime/per_process.h"

namespace quorvel::cuda {
namespace {

struct SavedDispositions {
  std::mutex mutex;
  std::size_t guards = 0;  // guards alive
  std::array<struct sigaction, kSignalsNvrtcReinstalls.size()> saved{};
};

// A forked child keeps none of its parent's compiling threads, so it counts
// its own guards from none.
SavedDispositions& saved_dispositions() {
  static PerProcess<SavedDispositions> the_saved;
  return the_saved.get([] { return SavedDispositions{}; });
}

bool same_disposition(const struct sigaction& left, const struct sigaction& right) {
  if (left.sa_handler != right.sa_handler || left.sa_flags != right.sa_flags) return false;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&left.sa_mask, signal_number) != sigismember(&right.sa_mask, signal_number)) return false;
  }
  return true;
}

}  // namespace

KeptSignalDispositions::KeptSignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  const std::lock_guard lock(state.mutex);
  if (state.guards++ > 0) return;
  for (std::size_t index = 0; index < kSignalsNvrtcReinstalls.size(); ++index) {
    sigaction(kSignalsNvrtcReinstalls[index], nullptr, &state.saved[index]);
  }
}

KeptSignalDispositions::~KeptSignalDispositions() {
  SavedDispositions& state = saved_dispositions();
  const std::lock_guard lock(state.mutex);
  if (--state.guards > 0) return;
  for (std::size_t index = 0; index < kSignalsNvrtcReinstalls.size(); ++index) {
    // Only what changed is put back: a disposition left alone is not
    // rewritten over one the program set meanwhile on another thread.
    struct sigaction now {};
    sigaction(kSignalsNvrtcReinstalls[index], nullptr, &now);
    if (!same_disposition(now, state.saved[index]))
      sigaction(kSignalsNvrtcReinstalls[index], &state.saved[index], nullptr);
  }
}

}  // namespace quorvel::cuda
