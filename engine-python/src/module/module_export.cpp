#include "module/module_export.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch_checks.h"
#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "module/standard_stream_flush.h"
#include "quorvel/export/coco.h"
#include "quorvel/export/csv.h"
#include "quorvel/export/kovabin.h"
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

// One (path, result) tuple of `items`: the path's display text (the name's
// bytes as lossy UTF-8), and the result, looked at only after the format check.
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
  Extracted<std::string> path = extract_path(PyTuple_GetItem(item, 0), "items");
  if (!path) return std::nullopt;
  return ExportItem{lossy_utf8(*path), PyRef::borrow(PyTuple_GetItem(item, 1))};
}

// The entries of the items, in order, a checked block at a time: each borrows
// the native result inside its result object, which `items` keeps alive and
// nothing changes, so the document can be built from them without the
// interpreter lock. nullopt with the not-exportable error raised, or when the
// stop scope asked to stop.
std::optional<std::vector<exporting::ExportEntry>> native_entries(const std::vector<ExportItem>& items) {
  std::vector<exporting::ExportEntry> entries;
  entries.reserve(items.size());
  const Result<void> converted = for_each_checked_block(
      items.size(), exporting::kEntriesPerStopCheck, [&](std::size_t first, std::size_t end) -> Result<void> {
        for (std::size_t index = first; index < end; ++index) {
          const ExportItem& item = items[index];
          if (const DetectRecord* detect = detect_record_of(item.result.get())) {
            entries.emplace_back(item.path, detect->result);
          } else if (const PipelineRecord* pipeline = pipeline_record_of(item.result.get())) {
            entries.emplace_back(item.path, pipeline->result);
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

// The document, built and checked without the interpreter lock: the
// program's other threads run meanwhile. An invalid UTF-8 sequence gives its
// description.
Result<std::optional<std::string>> build_without_lock(ExportFormat format,
                                                      std::span<const exporting::ExportEntry> entries,
                                                      const std::string& model_id, std::string& document) {
  const GilRelease released;
  if (Result<void> built = build_document(format, entries, model_id, document); !built) return std::move(built).error();
  return utf8_error_description(document);
}

PyObject* export_results(const std::vector<ExportItem>& items, std::string_view format_text,
                         const std::optional<std::string>& output, const std::optional<std::string>& model_id) {
  const std::optional<ExportFormat> format = parse_format(format_text);
  if (!format) {
    return raise_engine_error("unsupported export format '" + std::string(format_text) +
                              "' \u2014 expected 'kovabin', 'coco', or 'csv'");
  }
  // One stop scope from the first entry to the last byte written, as a
  // batch's: its check runs the pending signal handlers (taking the lock for
  // that alone), and what one raises (KeyboardInterrupt) ends the export and
  // is raised in place of its result. At the interpreter's exit it stops an
  // export on any thread but the exiting one, which still writes its file.
  BatchChecks checks(nullptr);
  const ChecksStopScope stop_scope(checks);
  // A stop asked by an outer scope (an export inside a batch's progress
  // callback) leaves nothing raised: the batch raises it.
  const auto stopped = [&checks]() -> PyObject* {
    if (std::optional<CapturedPyErr> raised = checks.take_raised()) return std::move(*raised).restore();
    return raise_engine_error("export stopped: " + stopped_error().display());
  };
  const std::optional<std::vector<exporting::ExportEntry>> entries = native_entries(items);
  if (!entries) return PyErr_Occurred() != nullptr ? nullptr : stopped();
  if (*format == ExportFormat::Kovabin && !model_id) {
    return raise_engine_error("model_id is required for kovabin format");
  }
  std::string document;
  const Result<std::optional<std::string>> invalid =
      build_without_lock(*format, *entries, model_id.value_or(std::string()), document);
  if (!invalid) return stopped();
  if (*invalid) return raise_engine_error("export produced invalid UTF-8: " + **invalid);
  if (output) {
    std::optional<CapturedPyErr> raised;
    const Result<void> written = write_without_lock(*output, document, raised);
    if (std::optional<CapturedPyErr> handler_raised = checks.take_raised()) return std::move(*handler_raised).restore();
    if (raised) return std::move(*raised).restore();
    if (!written) {
      return raise_engine_error("failed to write export to '" + lossy_utf8(*output) +
                                "': " + written.error().fields()[0]);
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
    const auto output = extract_optional(output_argument, "output", extract_path);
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
