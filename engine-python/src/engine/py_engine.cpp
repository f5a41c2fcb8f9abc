#include "engine/py_engine.h"

#include <memory>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "engine/device_text.h"
#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "quorvel/lifetime/immortal.h"
#include "quorvel/lifetime/owning_process.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

struct PyEngineObject {
  PyObject_HEAD
  std::unique_ptr<Engine> engine;
  // The process that created the engine; a forked child inherits it unusable.
  OwningProcess owner;
};

PyEngineObject* as_engine_object(PyObject* self) { return reinterpret_cast<PyEngineObject*>(self); }

bool created_in_this_process(PyObject* self) { return as_engine_object(self)->owner.is_current(); }

constexpr Signature<2> kConstructorSignature{"PyEngine", {"device", "model_dir"}, 2};

// Construction receives a tuple and a dict; binding works on the fast-call
// form, so the keyword values follow the positional ones.
std::optional<BoundArguments<2>> bind_constructor_arguments(PyObject* args, PyObject* kwargs) {
  std::vector<PyObject*> values;
  const Py_ssize_t positional = PyTuple_Size(args);
  for (Py_ssize_t index = 0; index < positional; ++index) values.push_back(PyTuple_GetItem(args, index));
  PyRef kwnames;
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    const PyRef keys = PyRef::steal(PyDict_Keys(kwargs));
    if (!keys) return std::nullopt;
    kwnames = PyRef::steal(PyList_AsTuple(keys.get()));
    if (!kwnames) return std::nullopt;
    for (Py_ssize_t index = 0; index < PyTuple_Size(kwnames.get()); ++index) {
      values.push_back(PyDict_GetItem(kwargs, PyTuple_GetItem(kwnames.get(), index)));
    }
  }
  return bind_arguments(kConstructorSignature, values.data(), positional, kwnames.get());
}

// The device text lower-cased by str.lower(), so the whole of Unicode is covered.
Extracted<std::string> lowered_text(PyObject* text, std::string_view parameter) {
  const PyRef lowered = PyRef::steal(PyObject_CallMethod(text, "lower", nullptr));
  if (!lowered) return std::nullopt;
  return extract_text(lowered.get(), parameter);
}

PyObject* py_engine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_constructor_arguments(args, kwargs);
    if (!bound) return nullptr;
    const Extracted<std::string> device_text = extract_text((*bound)[0], "device");
    if (!device_text) return nullptr;
    const Extracted<std::string> model_dir = extract_path((*bound)[1], "model_dir");
    if (!model_dir) return nullptr;
    const Extracted<std::string> lowered = lowered_text((*bound)[0], "device");
    if (!lowered) return nullptr;

    const std::variant<Device, LazyPyErr> device = parse_device_text(*lowered, *device_text);
    if (const LazyPyErr* refusal = std::get_if<LazyPyErr>(&device)) return refusal->raise();
    Result<std::unique_ptr<Engine>> engine = Engine::create(EngineConfig(std::get<Device>(device), *model_dir));
    if (!engine) return to_pyerr(std::move(engine).error()).raise();

    const auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = allocate(type, 0);
    if (self == nullptr) {
      const GilRelease released;  // dropping an engine may wait for threads that log
      engine->reset();
      return nullptr;
    }
    ::new (static_cast<void*>(&as_engine_object(self)->engine)) std::unique_ptr<Engine>(std::move(*engine));
    ::new (static_cast<void*>(&as_engine_object(self)->owner)) OwningProcess();
    return self;
  });
}

void py_engine_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  if (created_in_this_process(self)) {
    // Dropping the engine waits for its worker threads, which may be waiting
    // for the interpreter lock to log.
    const GilRelease released;
    as_engine_object(self)->engine.reset();
  } else {
    // A forked child's copy of its parent's engine: its runtime's threads and
    // locks live in the parent, and releasing it here could wait on them
    // forever, so it is left as it is until the child ends.
    static_cast<void>(as_engine_object(self)->engine.release());
  }
  as_engine_object(self)->engine.~unique_ptr();
  const auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_memory(self);
  Py_DecRef(reinterpret_cast<PyObject*>(type));
}

PyObject* py_engine_repr(PyObject* self) noexcept {
  return guarded([&]() -> PyObject* {
    const Engine& engine = engine_of(self);
    return to_python_lossy("PyEngine(device='" + engine.device().display() + "', model_dir='" +
                           engine.inner()->model_dir().string() + "')");
  });
}

// The methods in the order of the class's method table.
std::vector<PyMethodDef>& method_table() {
  // Never destroyed: the class points into it for the life of the process.
  static Immortal<std::vector<PyMethodDef>> methods(std::vector<PyMethodDef>{
      load_model_method_definition(),
      trt_warmup_method_definition(),
      trt_state_method_definition(),
      detect_method_definition(),
      classify_method_definition(),
      embed_method_definition(),
      embed_aligned_method_definition(),
      detect_audio_method_definition(),
      detect_audio_events_method_definition(),
      pipeline_method_definition(),
      list_models_method_definition(),
      model_info_method_definition(),
      active_device_method_definition(),
      engine_hash_file_method_definition(),
      engine_day_night_method_definition(),
      engine_verify_model_method_definition(),
      PyMethodDef{},
  });
  return *methods;
}

}  // namespace

Engine& engine_of(PyObject* self) { return *as_engine_object(self)->engine; }

bool refuse_inherited_engine(PyObject* self) {
  if (created_in_this_process(self)) return false;
  LazyPyErr(PyErrClass::QuorvelEngineError, std::string(kInheritedEngine)).raise();
  return true;
}

Extracted<Engine*> extract_engine(PyObject* value, std::string_view parameter) {
  // The class is final and every module instance builds it from one spec, so
  // its own constructor slot identifies it.
  if (PyType_GetSlot(Py_TYPE(value), Py_tp_new) != reinterpret_cast<void*>(py_engine_new)) {
    return refuse_type<Engine*>("PyEngine", value, parameter);
  }
  if (refuse_inherited_engine(value)) return std::nullopt;
  return &engine_of(value);
}

PyTypeObject* create_py_engine_class(PyObject* module) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("PyEngine(device, model_dir)\n--\n\n"
                                    "ORT inference engine. Thread-safe \xE2\x80\x94 GIL released during inference.")},
      {Py_tp_new, reinterpret_cast<void*>(py_engine_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(py_engine_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(py_engine_repr)},
      {Py_tp_methods, method_table().data()},
      {0, nullptr},
  };
  static PyType_Spec spec = {"quorvel_engine._quorvel_engine_core.PyEngine", sizeof(PyEngineObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace quorvel::python
