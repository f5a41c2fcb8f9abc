/*
 * Writes the warnings for files that failed in a batch, one line per file and one with the total.
 */
#include "engine/batch_loop.h"

#include "quorvel/types/logging.h"

namespace quorvel::python {

void log_skipped_file(std::string_view path, const QuorvelEngineError& error) {
  log_event(LogLevel::Warn, kPythonLogTarget, "skipping " + std::string(path) + ": " + error.display());
}

void log_skipped_summary(std::size_t failures) {
  log_event(LogLevel::Warn, kPythonLogTarget, std::to_string(failures) + " file(s) skipped due to errors");
}

}  // namespace quorvel::python
