#include "module/module_functions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "engine/batch_checks.h"
#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "quorvel/core/daynight.h"
#include "quorvel/core/hash.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/image/image_file.h"
#include "quorvel/core/verify.h"
#include "quorvel/types/allocation.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_dict.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// Reads and judges the image (its work asks the calling thread's stop scope);
// an allocation that fails fails the call. A file that cannot be read fails
// with "failed to read '<path>': <reason>". Its picture stays counted in the
// decode budget until it is judged.
Result<daynight::DayNight> judge_image(const std::string& path) {
  const image::HeldDecodes held_decodes;
  return memory_net(path, [&]() -> Result<daynight::DayNight> {
    Result<std::vector<std::uint8_t>> bytes = image::read_image_file(path, image::kHostImageLogTarget);
    if (!bytes) return QuorvelEngineError::message("failed to read '" + path + "': " + bytes.error().fields().front());
    return daynight::day_night(*bytes);
  });
}

// `work()`, a Result, without the interpreter lock and under a stop scope
// that hears signals as a batch does: a file read or hashed for long hears
// Ctrl-C between its blocks, and the program's other threads run meanwhile.
// Returns `make(value)` of what it made, or raises the exception a signal
// handler raised, or the error the work returned.
template <class Work, class Make>
PyObject* hearing_signals(const Work& work, const Make& make) {
  BatchChecks checks(nullptr);
  const auto done = [&] {
    const ChecksStopScope stop_scope(checks);
    const GilRelease released;
    return work();
  }();
  if (std::optional<CapturedPyErr> raised = checks.take_raised()) return std::move(*raised).restore();
  if (!done) return to_pyerr(done.error()).raise();
  return make(*done);
}

using namespace std::string_view_literals;

struct VerificationDict {
  PyObject* operator()(const VerifyResult::Ok&) const { return ordered_dict({{"status", to_python("ok"sv)}}); }
  PyObject* operator()(const VerifyResult::NoChecksum&) const {
    return ordered_dict({{"status", to_python("no_checksum"sv)}});
  }
  PyObject* operator()(const VerifyResult::SizeMismatch& mismatch) const {
    return ordered_dict({{"status", to_python("size_mismatch"sv)},
                         {"expected_size", to_python(mismatch.expected)},
                         {"actual_size", to_python(mismatch.actual)}});
  }
  PyObject* operator()(const VerifyResult::ChecksumMismatch& mismatch) const {
    return ordered_dict({{"status", to_python("checksum_mismatch"sv)},
                         {"expected_hash", to_python(mismatch.expected)},
                         {"actual_hash", to_python(mismatch.actual)}});
  }
};

constexpr Signature<1> kHashFileSignature{"hash_file", {"path"}, 1};
constexpr Signature<1> kDayNightSignature{"day_night", {"path"}, 1};
constexpr Signature<2> kVerifyModelSignature{"verify_model", {"model_dir", "model_id"}, 2};

// Converts a text parameter: extract_text, or extract_path for a file name.
using TextConversion = Extracted<std::string> (*)(PyObject*, std::string_view);

// The body of a function whose parameters are all texts, each converted by
// its conversion.
template <std::size_t N, class Body>
PyObject* with_text_arguments(const Signature<N>& signature, const std::array<TextConversion, N>& conversions,
                              PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body body) {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(signature, args, nargs, kwnames);
    if (!bound) return nullptr;
    std::array<std::string, N> texts;
    for (std::size_t index = 0; index < N; ++index) {
      Extracted<std::string> text = conversions[index]((*bound)[index], signature.parameters[index]);
      if (!text) return nullptr;
      texts[index] = std::move(*text);
    }
    return body(texts);
  });
}

PyObject* hash_file_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return with_text_arguments(kHashFileSignature, {extract_path}, args, nargs, kwnames,
                             [](const auto& texts) { return hash_file_object(texts[0]); });
}

PyObject* day_night_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return with_text_arguments(kDayNightSignature, {extract_path}, args, nargs, kwnames,
                             [](const auto& texts) { return day_night_object(texts[0]); });
}

PyObject* verify_model_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return with_text_arguments(kVerifyModelSignature, {extract_path, extract_text}, args, nargs, kwnames,
                             [](const auto& texts) { return verify_model_object(texts[0], texts[1]); });
}

}  // namespace

PyObject* hash_file_object(const std::string& path) {
  return hearing_signals([&] { return hash::hash_file(path); },
                         [](const std::string& digest) { return to_python(digest); });
}

PyObject* day_night_object(const std::string& path) {
  return hearing_signals([&] { return judge_image(path); },
                         [](const daynight::DayNight& judged) {
                           return ordered_dict({{"classification", to_python(judged.is_night ? "night"sv : "day"sv)},
                                                {"mean_brightness", to_python(judged.mean_brightness)}});
                         });
}

PyObject* verify_model_object(const std::filesystem::path& model_dir, std::string_view model_id) {
  return hearing_signals([&] { return catalog::verify_model(model_dir, model_id); },
                         [](const VerifyResult& verified) { return std::visit(VerificationDict{}, verified.outcome); });
}

PyMethodDef hash_file_definition = {
    "hash_file", as_py_cfunction(hash_file_function), METH_FASTCALL | METH_KEYWORDS,
    "hash_file(path)\n--\n\nCompute SHA-256 hash of a file. No engine initialization required."};

PyMethodDef day_night_definition = {
    "day_night", as_py_cfunction(day_night_function), METH_FASTCALL | METH_KEYWORDS,
    "day_night(path)\n--\n\nClassify an image as day or night. No engine initialization required."};

PyMethodDef verify_model_definition = {
    "verify_model", as_py_cfunction(verify_model_function), METH_FASTCALL | METH_KEYWORDS,
    "verify_model(model_dir, model_id)\n--\n\n"
    "Verify model integrity against manifest checksums. No engine initialization required."};

}  // namespace quorvel::python
