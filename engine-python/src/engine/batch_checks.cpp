#include "engine/batch_checks.h"

#include "engine/pending_signals.h"
#include "engine/progress.h"
#include "interpreter_exit.h"

namespace quorvel::python {

bool BatchChecks::after_file(std::size_t index, std::size_t total, std::string_view path) {
  raised_ = invoke_progress(callback_, index, total, path);
  return !raised_ && !stop_for_signal_or_exit();
}

bool BatchChecks::stop_for_signal_or_exit() {
  if (exit_stops_calling_thread()) {
    stopped_by_exit_ = true;
    return true;
  }
  raised_ = run_pending_signal_handlers();
  return raised_.has_value();
}

}  // namespace quorvel::python
