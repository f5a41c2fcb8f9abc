// The PyEngine batch methods detect_audio and detect_audio_events: each
// recording is read, decoded and resampled ahead of the one being scored.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio_window.h"
#include "engine/batch_loop.h"
#include "engine/engine_method.h"
#include "engine/progress.h"
#include "engine/py_engine.h"
#include "interpreter/gil.h"
#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"
#include "quorvel/gpu/requests/detect_audio_events.h"
#include "results/result_classes.h"
#include "values/argument_conversion.h"

namespace quorvel::python {
namespace {

// "<parameter> must be a finite positive number" unless absent or finite and
// above 0, judged on the value the caller gave.
std::optional<LazyPyErr> refuse_unless_positive(const std::optional<GivenFloat>& value, std::string_view parameter) {
  // The finiteness test is needed besides the comparison: infinity is above 0 yet has no use as a
  // length of time. So 0.0, -1.5, inf and nan are refused and 0.5 passes.
  if (!value || (std::isfinite(value->given) && value->given > 0.0)) return std::nullopt;
  return LazyPyErr(PyErrClass::ValueError, std::string(parameter) + " must be a finite positive number");
}

// "<parameter> must be finite and in [0,1]" unless absent or within [0, 1]
// (-0.0 passes), judged on the value the caller gave.
std::optional<LazyPyErr> refuse_unless_unit(const std::optional<GivenFloat>& value, std::string_view parameter) {
  // NaN needs no test of its own, since both comparisons are false for it. Judging the given value
  // matters at the edge: 1.00000001 is refused here, though as a 32-bit float it would round to
  // exactly 1.0.
  if (!value || (value->given >= 0.0 && value->given <= 1.0)) return std::nullopt;
  return LazyPyErr(PyErrClass::ValueError, std::string(parameter) + " must be finite and in [0,1]");
}

// The position of a name here is the index the method reads from `bound`, so a reordering must be
// made in both places. The closing 2 makes paths and model the required arguments.
constexpr Signature<6> kDetectAudioSignature{
    "detect_audio", {"paths", "model", "threshold", "stride_s", "segment_duration_s", "progress_callback"}, 2};

// Works in three phases: arguments become native values under the interpreter lock, the model runs
// with the lock released, and the records become Python objects once it is held again. A failure
// in one phase skips the later ones.
PyObject* detect_audio_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kDetectAudioSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
    // The lambda declares no return type, so its returns must all deduce PyObject*. A bare nullptr
    // would deduce another type and not compile.
    if (!paths) return static_cast<PyObject*>(nullptr);
    const Extracted<std::string> model = extract_text(bound[1], "model");
    if (!model) return static_cast<PyObject*>(nullptr);
    // There are two layers of optional here. The outer is empty when the conversion failed and a
    // Python error is set; the inner is empty when the caller gave no threshold, which is passed
    // on as it is.
    const auto threshold = extract_optional(bound[2], "threshold", extract_f64);
    if (!threshold) return static_cast<PyObject*>(nullptr);
    const auto stride_s = extract_optional(bound[3], "stride_s", extract_given_f32);
    if (!stride_s) return static_cast<PyObject*>(nullptr);
    const auto segment_duration_s = extract_optional(bound[4], "segment_duration_s", extract_given_f32);
    if (!segment_duration_s) return static_cast<PyObject*>(nullptr);
    // A borrowed pointer: the caller of a fast-call method keeps its arguments alive until the
    // method returns, which covers the stretch without the lock.
    PyObject* callback = callback_argument(bound[5]);
    // Ranges are judged after the conversions, so an argument that cannot be converted is reported
    // ahead of one out of range: with stride_s=-1 and a segment_duration_s of the wrong type, the
    // error is about segment_duration_s.
    if (auto refused = refuse_unless_positive(*stride_s, "stride_s")) return refused->raise();
    if (auto refused = refuse_unless_positive(*segment_duration_s, "segment_duration_s")) return refused->raise();

    // The segment duration comes before the stride here, the reverse of the Python argument order.
    // Both are narrowed the same way, so swapping them would go unnoticed by the compiler.
    const AudioDetectOverrides overrides{*threshold, narrowed(*segment_duration_s), narrowed(*stride_s)};
    // The inner lambda bounds the time without the lock: `released` ends with it, so the lock is
    // back before finish_batch builds Python objects. Errors inside must therefore travel as
    // values, not be raised on the spot.
    BatchOutcome<AudioRecord> outcome = [&]() -> BatchOutcome<AudioRecord> {
      const GilRelease released;
      Result<audio_ensemble::AudioModelHandle> handle = engine_of(engine).get_or_load_audio_model(*model);
      if (!handle) return to_pyerr(std::move(handle).error());
      // Asked once the model is known and before the batch starts, so a refused override costs no
      // decoding and no progress call.
      if (std::optional<std::string> refusal = segment_override_refusal(*handle, overrides)) {
        return LazyPyErr(PyErrClass::ValueError, std::move(*refusal));
      }
      // Depends on the model and the overrides, not on a recording, so one value serves the whole
      // batch and is repeated in its records.
      const AudioWindow window = audio_window_of(*handle, overrides);
      // The first callable scores a span of recordings and hands results to `report`; the second
      // wraps one result as the record kept for its file. Both borrow locals of this lambda, which
      // outlive the call.
      return run_batch<AudioRecord, AudioInput>(
          *paths, callback,
          [&](std::span<const AudioInput> recordings, const auto& report) {
            audio_ensemble::detect_audio_model_each(*handle, recordings, overrides, report);
          },
          [&](AudioDetectResult detected) {
            return AudioRecord{*model, window.window_s, window.stride_s, std::move(detected)};
          });
    }();
    return finish_batch(std::move(outcome), convert_audio_result);
  });
}

constexpr Signature<6> kDetectAudioEventsSignature{
    "detect_audio_events",
    {"paths", "model", "detection_threshold", "classification_threshold", "max_events", "progress_callback"},
    2};

// Follows the phases of detect_audio_method, but loads through get_or_load_model and has no window
// to work out, so its records hold just the model name and the result.
PyObject* detect_audio_events_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
  return run_engine_method(kDetectAudioEventsSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
    if (!paths) return static_cast<PyObject*>(nullptr);
    const Extracted<std::string> model = extract_text(bound[1], "model");
    if (!model) return static_cast<PyObject*>(nullptr);
    const auto detection_threshold = extract_optional(bound[2], "detection_threshold", extract_given_f32);
    if (!detection_threshold) return static_cast<PyObject*>(nullptr);
    const auto classification_threshold = extract_optional(bound[3], "classification_threshold", extract_given_f32);
    if (!classification_threshold) return static_cast<PyObject*>(nullptr);
    const auto max_events = extract_optional(bound[4], "max_events", extract_u32);
    if (!max_events) return static_cast<PyObject*>(nullptr);
    PyObject* callback = callback_argument(bound[5]);
    // With both thresholds out of range, say 2.0 and -1.0, the error names detection_threshold, as
    // it is judged first. max_events has no range check here beyond its conversion to an unsigned
    // 32-bit value.
    if (auto refused = refuse_unless_unit(*detection_threshold, "detection_threshold")) return refused->raise();
    if (auto refused = refuse_unless_unit(*classification_threshold, "classification_threshold")) {
      return refused->raise();
    }

    const AudioEventOverrides overrides{narrowed(*detection_threshold), narrowed(*classification_threshold),
                                        *max_events};
    BatchOutcome<AudioEventRecord> outcome = [&]() -> BatchOutcome<AudioEventRecord> {
      const GilRelease released;
      Result<ModelHandle> handle = engine_of(engine).get_or_load_model(*model);
      if (!handle) return to_pyerr(std::move(handle).error());
      return run_batch<AudioEventRecord, AudioInput>(
          *paths, callback,
          [&](std::span<const AudioInput> recordings, const auto& report) {
            detect_audio_events::detect_audio_events_each(*handle, recordings, overrides, report);
          },
          [&](AudioEventResult detected) {
            return AudioEventRecord{*model, std::move(detected)};
          });
    }();
    return finish_batch(std::move(outcome), convert_audio_event_result);
  });
}

}  // namespace

// Python takes the text before the "--" line as the signature shown by help() and inspect. It does
// not take part in binding, so it has to be kept in step with kDetectAudioSignature by hand.
PyMethodDef detect_audio_method_definition() {
  return fast_call_method(
      "detect_audio", detect_audio_method,
      "detect_audio($self, paths, model, threshold=None, stride_s=None, segment_duration_s=None, "
      "progress_callback=None)\n--\n\n"
      "Run audio detection on a list of audio file paths.\n\n"
      "stride_s and segment_duration_s override the manifest defaults at run time. The segment duration is\n"
      "honoured by mel-spectrogram models with a dynamic time axis and ignored by raw-waveform classifiers,\n"
      "whose input length is fixed; audio frame ensembles reject both overrides.");
}

PyMethodDef detect_audio_events_method_definition() {
  return fast_call_method("detect_audio_events", detect_audio_events_method,
                          "detect_audio_events($self, paths, model, detection_threshold=None, "
                          "classification_threshold=None, max_events=None, progress_callback=None)\n--\n\n"
                          "Detect localized time-frequency events in audio recordings.");
}

}  // namespace quorvel::python
