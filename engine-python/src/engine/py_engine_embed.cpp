// The PyEngine methods embed and embed_aligned: image embeddings in windows
// of many paths per native batch, one slot per path.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/batch_loop.h"
#include "engine/embed_window.h"
#include "engine/engine_method.h"
#include "engine/py_engine.h"
#include "interpreter/gil.h"
#include "quorvel/gpu/requests/embed.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/stop_scope.h"
#include "results/result_classes.h"
#include "values/argument_conversion.h"

namespace quorvel::python {
namespace {

// One entry per path, empty where the path failed.
using EmbedSlots = std::vector<std::optional<EmbedResult>>;

// One outcome per input: the batch's results when it returned exactly one per
// input, otherwise (a failed batch, a wrong count) one embed call per input.
std::vector<Result<EmbedResult>> resolve_embed_batch(std::size_t requested, Result<std::vector<EmbedResult>> batch,
                                                     const ModelHandle& handle, std::span<const ImageInput> inputs) {
  std::vector<Result<EmbedResult>> outcomes;
  outcomes.reserve(requested);
  // The count is what ties a result to its input, as results carry no index here. If 3 inputs came
  // back as 2 results, there would be no telling which is absent, so they are discarded and all 3
  // inputs are embedded singly.
  if (batch && batch->size() == requested) {
    for (EmbedResult& result : *batch) outcomes.emplace_back(std::move(result));
    return outcomes;
  }
  for (const ImageInput& input : inputs) {
    // Once a stop is requested, the remaining inputs get the stop error without being embedded.
    // The list still has one outcome per input, so the caller's indices hold.
    outcomes.push_back(stop_requested() ? Result<EmbedResult>(stopped_error()) : embed::embed(handle, input));
  }
  return outcomes;
}

// Without the interpreter lock: the model once, then each window through one
// native batch, its outcomes kept (an empty slot for a failed path), then the
// checks (the callback, pending signals) for each of its paths. Meanwhile the
// batch's check is the calling thread's stop scope, asked before every image
// is decoded: a window a check stopped ends the batch, its paths not kept.
BatchOutcome<std::optional<EmbedResult>> embed_aligned_native(Engine& engine, const std::string& model,
                                                              std::span<const std::string> paths, std::size_t window,
                                                              PyObject* callback) {
  // A model that cannot be loaded ends the call here, as its own error rather than as a failure of
  // every path.
  Result<ModelHandle> handle = engine.get_or_load_model(model);
  if (!handle) return to_pyerr(std::move(handle).error());
  FileBatch<std::optional<EmbedResult>> batch(paths, callback, PyErrClass::EmbedAllFailedError);
  // The declaration order matters: the scope uses `check`, which refers to `batch`. Locals are
  // destroyed in reverse, so the scope ends before what it depends on.
  const StopCheck check = [&batch] { return batch.interrupted(); };
  const StopScope stop_scope(check);
  // `window` must be at least 1, or `start` would never advance. With 10 paths and a window of 4,
  // the windows start at 0, 4 and 8, and the last is cut to 2 paths. With no paths the loop is
  // skipped and finish() decides the outcome.
  for (std::size_t start = 0; start < paths.size(); start += window) {
    const std::span<const std::string> window_paths = paths.subspan(start, std::min(window, paths.size() - start));
    std::vector<ImageInput> inputs;
    inputs.reserve(window_paths.size());
    for (const std::string& path : window_paths) inputs.emplace_back(std::filesystem::path(path));

    Result<std::vector<EmbedResult>> native = embed::embed_batch(*handle, inputs);
    // Tested before the result is looked at: a stopped batch may come back as an error, which
    // would otherwise lead to a retry of each input.
    if (batch.stopped()) return std::move(batch).finish();
    // This step just logs the mismatch; the retry itself happens in resolve_embed_batch. A batch
    // that failed outright is retried too, without this warning.
    if (native && native->size() != inputs.size()) {
      log_event(LogLevel::Warn, kPythonLogTarget, "embed_batch returned an unaligned result count; retrying per input",
                {{"expected", std::to_string(inputs.size())}, {"returned", std::to_string(native->size())}});
    }
    std::vector<Result<EmbedResult>> outcomes = resolve_embed_batch(inputs.size(), std::move(native), *handle, inputs);
    // The single retries can be stopped as well. Without this second test, their stop errors would
    // be kept as if those files had failed.
    if (batch.stopped()) return std::move(batch).finish();
    for (std::size_t offset = 0; offset < outcomes.size(); ++offset) {
      // The index is the one in the whole input, not in the window: offset 1 of the window
      // starting at 4 is path 5.
      batch.keep(start + offset, std::move(outcomes[offset]));
    }
    // A separate loop, so the whole window is stored before the first callback runs. Progress
    // therefore arrives in bursts, one window at a time.
    for (std::size_t offset = 0; offset < window_paths.size(); ++offset) {
      if (!batch.after_file(start + offset)) return std::move(batch).finish();
    }
  }
  return std::move(batch).finish();
}

constexpr Signature<3> kEmbedSignature{"embed", {"paths", "model", "progress_callback"}, 2};
constexpr Signature<3> kEmbedAlignedSignature{"embed_aligned", {"paths", "model", "progress_callback"}, 2};

// Converts the arguments and runs the driver with the interpreter lock released.
template <class Finish>
PyObject* run_embedding(PyObject* py_engine, const BoundArguments<3>& bound, Finish finish) {
  const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
  if (!paths) return nullptr;
  const Extracted<std::string> model = extract_text(bound[1], "model");
  if (!model) return nullptr;
  PyObject* callback = bound[2] == Py_None ? nullptr : bound[2];
  const std::size_t window = embed_window();
  BatchOutcome<std::optional<EmbedResult>> outcome = [&] {
    const GilRelease released;
    return embed_aligned_native(engine_of(py_engine), *model, *paths, window, callback);
  }();
  // The lock is held again from here, as both kinds of error need it. With these two ruled out,
  // the outcome must hold the slots, so the std::get below cannot throw.
  if (CapturedPyErr* raised = std::get_if<CapturedPyErr>(&outcome)) return std::move(*raised).restore();
  if (const LazyPyErr* error = std::get_if<LazyPyErr>(&outcome)) return error->raise();
  return finish(std::get<EmbedSlots>(std::move(outcome)));
}

// Closes the gaps left by failed paths, then refuses the result if there were any. What is
// returned therefore always lines up with the input.
PyObject* embed_results_or_partial_failure(EmbedSlots slots) {
  std::vector<EmbedResult> results;
  results.reserve(slots.size());
  for (std::optional<EmbedResult>& slot : slots) {
    if (slot) results.push_back(std::move(*slot));
  }
  // Moving a result out leaves its slot in place, so slots.size() is still the number of paths.
  // With 5 slots and 3 results the message reads "2 of 5 files failed", and the 3 results are
  // dropped.
  const std::size_t failed = slots.size() - results.size();
  if (failed > 0) {
    return LazyPyErr(PyErrClass::EmbedPartialFailureError,
                     std::to_string(failed) + " of " + std::to_string(slots.size()) +
                         " files failed; use PyEngine.embed_aligned() to preserve input positions")
        .raise();
  }
  return finish_batch(BatchOutcome<EmbedResult>(std::move(results)), py_embed_result);
}

PyObject* embed_slots_with_none(EmbedSlots slots) {
  return finish_batch(BatchOutcome<std::optional<EmbedResult>>(std::move(slots)), [](std::optional<EmbedResult> slot) {
    // Both branches give a new reference. None needs Py_NewRef for that, as Py_None by itself is
    // borrowed.
    return slot ? py_embed_result(std::move(*slot)) : Py_NewRef(Py_None);
  });
}

PyObject* embed_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kEmbedSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    return run_embedding(engine, bound, embed_results_or_partial_failure);
  });
}

PyObject* embed_aligned_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kEmbedAlignedSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    return run_embedding(engine, bound, embed_slots_with_none);
  });
}

}  // namespace

PyMethodDef embed_method_definition() {
  return fast_call_method("embed", embed_method,
                          "embed($self, paths, model, progress_callback=None)\n--\n\n"
                          "Run image embedding on a list of image paths.\n\n"
                          "On success one EmbedResult is returned per input path, in input order.\n\n"
                          "Partial failures are surfaced rather than dropped, so a shorter,\n"
                          "position-shifted result is never mistaken for a complete one: when some\n"
                          "but not all paths fail, EmbedPartialFailureError is raised (use\n"
                          "embed_aligned() to keep one slot per path); when every path fails,\n"
                          "EmbedAllFailedError is raised. Both subclass QuorvelEngineError.");
}

// The signature text has to agree with kEmbedAlignedSignature, which is what binding follows.
PyMethodDef embed_aligned_method_definition() {
  return fast_call_method("embed_aligned", embed_aligned_method,
                          "embed_aligned($self, paths, model, progress_callback=None)\n--\n\n"
                          "Run image embedding while preserving one output slot per input path.\n\n"
                          "A failed file gives None at its own index in the input. When every file\n"
                          "fails, EmbedAllFailedError is raised, so a systemic model or device\n"
                          "failure cannot be mistaken for a set of corrupt files.");
}

}  // namespace quorvel::python
