#include "module/module_export.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "interpreter/pending_signals.h"
#include "module/standard_stream_flush.h"
#include "quorvel/export/coco.h"
#include "quorvel/export/csv.h"
#include "quorvel/export/kovabin.h"
#include "quorvel/export/pipeline_entries.h"
#include "quorvel/output/replace_file.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/stop_scope.h"
#include "quorvel/types/utf8.h"
#include "results/native_records.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

enum class ExportFormat { Kovabin, Coco, Csv };

// One (path, result) tuple of `items`; the result is looked at only after the format check.
struct ExportItem {
  std::string path;
  PyRef result;
};

PyObject* raise_engine_error(std::string message) {
  return LazyPyErr(PyErrClass::QuorvelEngineError, std::move(message)).raise();
}

std::optional<ExportFormat> parse_format(std::string_view format) {
  if (format == "kovabin") return ExportFormat::Kovabin;
  if (format == "coco") return ExportFormat::Coco;
  if (format == "csv") return ExportFormat::Csv;
  return std::nullopt;
}

Extracted<ExportItem> extract_item(PyObject* item) {
  if (!PyTuple_Check(item) || PyTuple_Size(item) != 2) {
    return refuse_type<ExportItem>("a (str, result) tuple", item, "items");
  }
  Extracted<std::string> path = extract_text(PyTuple_GetItem(item, 0), "items");
  if (!path) return std::nullopt;
  return ExportItem{std::move(*path), PyRef::borrow(PyTuple_GetItem(item, 1))};
}

// The native entries of the items, in order, a checked block at a time;
// nullopt with the not-exportable error raised, or when the stop scope asked
// to stop.
std::optional<std::vector<exporting::ExportEntry>> native_entries(const std::vector<ExportItem>& items) {
  std::vector<exporting::ExportEntry> entries;
  entries.reserve(items.size());
  const Result<void> converted = for_each_checked_block(
      items.size(), exporting::kEntriesPerStopCheck, [&](std::size_t first, std::size_t end) -> Result<void> {
        for (std::size_t index = first; index < end; ++index) {
          const ExportItem& item = items[index];
          if (const DetectRecord* detect = detect_record_of(item.result.get())) {
            // One result may hold millions of detections: copied a checked block at a time.
            const DetectResult& result = detect->result;
            QUORVEL_TRY(std::vector<Detection> detections, checked_copy(result.detections));
            entries.push_back(
                {item.path, DetectResult{std::move(detections), result.image_size, result.processing_time_ms}});
          } else if (const PipelineRecord* pipeline = pipeline_record_of(item.result.get())) {
            entries.push_back(
                {item.path, exporting::pipeline_result_to_detect_result(pypipeline_to_native(*pipeline))});
          } else {
            return QuorvelEngineError::message(
                "export() supports DetectResult and PipelineResult only \u2014 AudioResult and ClassifyResult are "
                "not exportable");
          }
        }
        return ok();
      });
  if (converted) return entries;
  if (converted.error() != stopped_error()) raise_engine_error(converted.error().fields()[0]);
  return std::nullopt;
}

// The document of `entries` in `format`, asking the stop scope as it grows.
Result<void> build_document(ExportFormat format, std::span<const exporting::ExportEntry> entries,
                            const std::string& model_id, std::string& document) {
  switch (format) {
    case ExportFormat::Kovabin: return exporting::to_kovabin(entries, model_id, document);
    case ExportFormat::Coco: return exporting::to_coco(entries, document);
    case ExportFormat::Csv: return exporting::to_csv(entries, document);
  }
  return ok();
}

// Writing may wait long (a FIFO until its reader comes, a slow disk): other
// threads run meanwhile. A signal that interrupts the wait has its handler
// run at once (on the main thread, by the caller's stop scope): an exception
// the handler raises (KeyboardInterrupt) ends the write, as one a flush of
// sys.stdout or sys.stderr raises does (kept in `raised`). What the program
// printed to the descriptor the output stands for (/dev/stdout) is flushed
// first, so that its prints and the export reach the file in the order they
// were made.
Result<void> write_without_lock(const std::string& output, const std::string& document,
                                std::optional<CapturedPyErr>& raised) {
  Result<OutputTarget> target = [&] {
    const GilRelease released;
    return OutputTarget::resolve(output);
  }();
  if (!target) return std::move(target).error();
  if (const std::optional<int> descriptor = target->own_descriptor();
      descriptor && !flush_standard_streams_writing_to(*descriptor)) {
    raised = CapturedPyErr::fetch();
    return stopped_error();
  }
  const GilRelease released;
  return target->write({reinterpret_cast<const std::uint8_t*>(document.data()), document.size()});
}

PyObject* export_results(const std::vector<ExportItem>& items, std::string_view format_text,
                         const std::optional<std::string>& output, const std::optional<std::string>& model_id) {
  const std::optional<ExportFormat> format = parse_format(format_text);
  if (!format) {
    return raise_engine_error("unsupported export format '" + std::string(format_text) +
                              "' \u2014 expected 'kovabin', 'coco', or 'csv'");
  }
  // One stop scope from the first entry to the last byte written: its check
  // runs the pending signal handlers, and what one raises (KeyboardInterrupt)
  // ends the export and is raised in place of its result. It does not stop
  // at the interpreter's exit, where an export still writes its file.
  std::optional<CapturedPyErr> raised;
  const StopCheck raised_by_a_handler = [&raised] {
    raised = run_pending_signal_handlers();
    return raised.has_value();
  };
  const StopScope stop_scope(raised_by_a_handler);
  // A stop asked by an outer scope (an export inside a batch's progress
  // callback) leaves nothing in `raised`: the batch raises it.
  const auto stopped = [&raised]() -> PyObject* {
    if (raised) return std::move(*raised).restore();
    return raise_engine_error("export stopped: " + stopped_error().display());
  };
  const std::optional<std::vector<exporting::ExportEntry>> entries = native_entries(items);
  if (!entries) return PyErr_Occurred() != nullptr ? nullptr : stopped();
  if (*format == ExportFormat::Kovabin && !model_id) {
    return raise_engine_error("model_id is required for kovabin format");
  }
  std::string document;
  if (!build_document(*format, *entries, model_id.value_or(std::string()), document)) return stopped();
  const Result<std::optional<std::string>> invalid = utf8_error_description(document);
  if (!invalid) return stopped();
  if (*invalid) return raise_engine_error("export produced invalid UTF-8: " + **invalid);
  if (output) {
    const Result<void> written = write_without_lock(*output, document, raised);
    if (raised) return std::move(*raised).restore();
    if (!written) {
      return raise_engine_error("failed to write export to '" + *output + "': " + written.error().fields()[0]);
    }
  }
  return to_python(document);
}

constexpr Signature<4> kExportResultsSignature{"export_results", {"items", "format", "output", "model_id"}, 2};

PyObject* export_results_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kExportResultsSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto& [items_argument, format_argument, output_argument, model_id_argument] = *bound;
    const auto items = extract_sequence<ExportItem>(items_argument, "items", "(str, result) tuples", extract_item);
    if (!items) return nullptr;
    const Extracted<std::string> format = extract_text(format_argument, "format");
    if (!format) return nullptr;
    const auto output = extract_optional(output_argument, "output", extract_text);
    if (!output) return nullptr;
    const auto model_id = extract_optional(model_id_argument, "model_id", extract_text);
    if (!model_id) return nullptr;
    return export_results(*items, *format, *output, *model_id);
  });
}

}  // namespace

PyMethodDef export_results_definition = {
    "export_results", as_py_cfunction(export_results_function), METH_FASTCALL | METH_KEYWORDS,
    "export_results(items, format, output=None, model_id=None)\n--\n\n"
    "Export detection/pipeline results to kovabin, coco, or csv. No engine initialization required."};

}  // namespace quorvel::python
