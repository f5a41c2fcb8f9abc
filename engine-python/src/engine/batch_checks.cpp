#include "engine/batch_checks.h"

#include "engine/progress.h"
#include "interpreter/interpreter_exit.h"
#include "interpreter/kept_exception.h"
#include "interpreter/pending_signals.h"

namespace quorvel::python {

bool BatchChecks::after_file(std::size_t index, std::size_t total, std::string_view path) {
  raised_ = take_kept_exception();
  if (!raised_) {
    // Calls the callback makes (on an engine of a child it forked, say) ask
    // this batch's check too; they are not this batch's work.
    in_callback_ = true;
    raised_ = invoke_progress(callback_, index, total, path);
    in_callback_ = false;
  }
  return !raised_ && !stop_for_signal_or_exit();
}

bool BatchChecks::stop_for_signal_or_exit() {
  if (exit_stops_calling_thread()) {
    stopped_by_exit_ = true;
    return true;
  }
  raised_ = take_kept_exception();
  if (!raised_) raised_ = run_pending_signal_handlers();
  if (!raised_ && !in_callback_ && !owner_.is_current()) stopped_by_fork_ = true;
  return stopped();
}

}  // namespace quorvel::python
