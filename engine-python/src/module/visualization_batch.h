// The batch shape shared by visualize and visualize_audio: every item is
// rendered before anything is raised, failures are counted, and one error
// naming the count ends the call.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/batch_checks.h"
#include "engine/batch_loop.h"
#include "errors/error_mapping.h"
#include "module/visualization_items.h"
#include "module/visualization_paths.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/stop_scope.h"
#include "values/python_ref.h"

namespace quorvel::python {

// What rendering one item gave: the object to append to the returned list
// (null when the item failed before rendering finished) and whether the item
// counts as failed (its warning already logged), which a rendered item whose
// file could not be written does too.
struct RenderedItem {
  PyRef object;
  bool failed = false;
};

// Logs the warning of an item that failed, unless the call's stop scope asks
// to stop: the stop ended that item's work, which did not fail, and the call
// raises the stop's exception (KeyboardInterrupt) in place of its result.
inline void warn_item_failed(std::string text) {
  if (stop_requested()) return;
  log_event(LogLevel::Warn, kPythonLogTarget, std::move(text));
}

// With output_dir, creates and opens it (its refusal raised at once) and
// finds the items' common prefix; then calls `render_item(item, prefix,
// folder)` for each item in order, `folder` the open output directory (null
// without one), where std::nullopt means a Python error is set and ends the call.
// Like a batch (engine/batch_checks.h), the call lends its thread a stop
// scope meanwhile: an exception a signal handler raises (also while the
// item's records were logged) stops the item's work within a few
// milliseconds and ends the call, the item not counted. Returns the list of
// rendered objects, or raises "{n} of {total} {what}(s) failed" when any
// item failed, discarding the list.
template <class RenderItem>
PyObject* render_visualization_batch(const std::vector<VisualizationItem>& items,
                                     const std::optional<std::string>& output_dir, std::string_view what,
                                     const RenderItem& render_item) {
  std::filesystem::path prefix;
  std::optional<OutputFolder> folder;
  if (output_dir) {
    std::variant<OutputFolder, LazyPyErr> created = create_output_directory(*output_dir);
    if (const LazyPyErr* refused = std::get_if<LazyPyErr>(&created)) return refused->raise();
    folder.emplace(std::move(std::get<OutputFolder>(created)));
    prefix = longest_common_prefix(item_paths(items));
  }
  PyRef rendered = PyRef::steal(PyList_New(0));
  if (!rendered) return nullptr;
  BatchChecks checks(nullptr);
  const ChecksStopScope stop_scope(checks);
  std::uint32_t failures = 0;
  for (std::size_t index = 0; index < items.size(); ++index) {
    std::optional<RenderedItem> outcome = render_item(items[index], prefix, folder ? &*folder : nullptr);
    if (!outcome) return nullptr;
    if (!checks.stopped()) {
      if (outcome->failed) ++failures;
      if (outcome->object && PyList_Append(rendered.get(), outcome->object.get()) != 0) return nullptr;
    }
    if (checks.stopped() || !checks.after_file(index, items.size(), items[index].path)) {
      if (std::optional<CapturedPyErr> raised = checks.take_raised()) return std::move(*raised).restore();
      break;  // the interpreter's exit: the list ends here
    }
  }
  if (failures > 0) {
    return LazyPyErr(PyErrClass::QuorvelEngineError, std::to_string(failures) + " of " + std::to_string(items.size()) +
                                                         " " + std::string(what) + "(s) failed")
        .raise();
  }
  return rendered.release();
}

}  // namespace quorvel::python
