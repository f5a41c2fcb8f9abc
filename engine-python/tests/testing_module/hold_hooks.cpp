// Threads held inside the engine until the program lets them go, then left
// working there: how tests end the interpreter while engine work is still
// running after the exit's grace. One native engine of this module serves
// every held thread.
//
// work_in_engine_after_hold(kind, model_dir, ids, recording): with the lock
//   released (so the exit waits for it), loads ids[0] for "ensemble" calls,
//   then reports itself held and waits for release_held_threads(); then
//   "ensemble" runs the ensemble ids[0] over `recording` again and again,
//   and "load" loads every id in turn. After its first piece of work (a
//   recording scored, a model loaded) the thread reports itself working; an
//   error ends its work and is reported in place of that.
// wait_for_held_threads(count): returns once `count` threads are held.
// release_held_threads(): lets every held thread go on, and once each has
//   reported, returns (threads working, [error texts]): a thread counted as
//   working was still inside its work when the call returned (an ensemble
//   thread works until the process ends, a load thread until its last id).
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "quorvel/gpu/audio_ensemble/detect_audio.h"
#include "quorvel/gpu/engine/engine.h"
#include "quorvel/lifetime/immortal.h"
#include "testing_hooks.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python::testing {
namespace {

struct HoldLatch {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t held = 0;
  bool released = false;
  std::size_t working = 0;          // released threads past their first piece of work
  std::vector<std::string> errors;  // what ended the work of the others
};

HoldLatch& latch() {
  static Immortal<HoldLatch> the_latch;
  return *the_latch;
}

void hold_until_released() {
  HoldLatch& hold = latch();
  std::unique_lock lock(hold.mutex);
  ++hold.held;
  hold.changed.notify_all();
  hold.changed.wait(lock, [&] { return hold.released; });
}

// What a released thread reports once: its first piece of work done, or the
// error that ended its work.
void report(const Result<void>& piece) {
  HoldLatch& hold = latch();
  {
    const std::lock_guard lock(hold.mutex);
    if (piece) {
      ++hold.working;
    } else {
      hold.errors.push_back(piece.error().display());
    }
  }
  hold.changed.notify_all();
}

// The engine of the first call's model directory, never dropped.
Engine* shared_engine(const std::string& model_dir) {
  static Immortal<Result<std::unique_ptr<Engine>>> engine(
      Engine::create(EngineConfig(Device::auto_select(), model_dir)));
  return *engine ? (*engine)->get() : nullptr;
}

void run_ensemble_forever(Engine& engine, const std::string& id, const std::string& recording) {
  const Result<audio_ensemble::AudioEnsembleHandle> ensemble = engine.get_or_load_audio_ensemble(id);
  if (!ensemble) report(ensemble.error());
  hold_until_released();
  if (!ensemble) return;
  for (bool first = true;; first = false) {
    Result<AudioDetectResult> scored =
        audio_ensemble::detect_audio(*ensemble, AudioInput(recording), AudioDetectOverrides{});
    if (!scored) return report(scored.error());
    if (first) report(ok());
  }
}

void load_each(Engine& engine, const std::vector<std::string>& ids) {
  hold_until_released();
  for (std::size_t index = 0; index < ids.size(); ++index) {
    Result<audio_ensemble::AudioModelHandle> loaded = engine.get_or_load_audio_model(ids[index]);
    if (!loaded) return report(loaded.error());
    if (index == 0) report(ok());
  }
}

constexpr Signature<4> kWorkSignature{"work_in_engine_after_hold", {"kind", "model_dir", "ids", "recording"}, 4};

PyObject* work_in_engine_after_hold(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kWorkSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const Extracted<std::string> kind = extract_text((*bound)[0], "kind");
    const Extracted<std::string> model_dir = kind ? extract_text((*bound)[1], "model_dir") : std::nullopt;
    const Extracted<std::vector<std::string>> ids = model_dir ? extract_text_list((*bound)[2], "ids") : std::nullopt;
    const Extracted<std::string> recording = ids ? extract_text((*bound)[3], "recording") : std::nullopt;
    if (!recording) return nullptr;
    if (ids->empty() || (*kind != "ensemble" && *kind != "load")) {
      PyErr_SetString(PyExc_ValueError, "kind is 'ensemble' or 'load', with at least one id");
      return nullptr;
    }
    {
      const GilRelease released;
      if (Engine* engine = shared_engine(*model_dir)) {
        if (*kind == "ensemble") {
          run_ensemble_forever(*engine, ids->front(), *recording);
        } else {
          load_each(*engine, *ids);
        }
      } else {
        report(QuorvelEngineError::message("the engine could not be created"));
        hold_until_released();
      }
    }
    Py_RETURN_NONE;
  });
}

PyObject* wait_for_held_threads(PyObject*, PyObject* count_object) noexcept {
  return guarded([&]() -> PyObject* {
    const Extracted<std::size_t> count = extract_size(count_object, "count");
    if (!count) return nullptr;
    {
      const GilRelease released;
      HoldLatch& hold = latch();
      std::unique_lock lock(hold.mutex);
      hold.changed.wait(lock, [&] { return hold.held >= *count; });
    }
    Py_RETURN_NONE;
  });
}

PyObject* release_held_threads(PyObject*, PyObject*) noexcept {
  return guarded([]() -> PyObject* {
    HoldLatch& hold = latch();
    std::size_t working = 0;
    std::vector<std::string> errors;
    {
      // Called at the interpreter's exit too, where the held threads never
      // need the lock: waiting with it is safe.
      std::unique_lock lock(hold.mutex);
      hold.released = true;
      hold.changed.notify_all();
      hold.changed.wait(lock, [&] { return hold.working + hold.errors.size() >= hold.held; });
      working = hold.working;
      errors = hold.errors;
    }
    const PyRef error_texts = PyRef::steal(PyList_New(0));
    if (!error_texts) return nullptr;
    for (const std::string& text : errors) {
      const PyRef item = PyRef::steal(to_python_lossy(text));
      if (!item || PyList_Append(error_texts.get(), item.get()) != 0) return nullptr;
    }
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(working), error_texts.get());
  });
}

PyMethodDef definitions[] = {
    {"work_in_engine_after_hold", as_py_cfunction(work_in_engine_after_hold), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"wait_for_held_threads", wait_for_held_threads, METH_O, nullptr},
    {"release_held_threads", release_held_threads, METH_NOARGS, nullptr},
};

}  // namespace

std::span<PyMethodDef> hold_hooks() { return definitions; }

}  // namespace quorvel::python::testing
