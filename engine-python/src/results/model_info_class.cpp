// ModelInfo: one catalog entry.
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// Catalog entries carry no subtype of their own: it follows from the model type.
std::string_view subtype(ModelType type) { return type == ModelType::OverheadDetector ? "overhead" : "standard"; }

// The subtype shown is worked out from the model type, as in the attribute, so the two agree.
std::string model_info_text(const ModelInfo& info) {
  return "ModelInfo(id='" + info.id + "', model_type='" + std::string(snake_case_name(info.model_type)) +
         "', subtype='" + std::string(subtype(info.model_type)) + "', default=" + bool_text(info.is_default) + ")";
}

// Gives the optional metric getter a plain function to call on a metric that is present, turning
// the enumeration into its spelling.
PyObject* metric_to_python(EmbeddingMetric metric) { return to_python(spelling(metric)); }

using I = ModelInfo;

// The manifest path has no getter here. The subtype is computed on reading, and the metric goes
// through optional_to_python because an entry may have none.
PyGetSetDef attributes[] = {
    read_only("id", record_attribute<I, [](const I& i) { return to_python(i.id); }>),
    read_only("model_type", record_attribute<I, [](const I& i) { return to_python(snake_case_name(i.model_type)); }>),
    read_only("subtype", record_attribute<I, [](const I& i) { return to_python(subtype(i.model_type)); }>,
              "Manifest [model].subtype hint (\"standard\" | \"overhead\")."),
    read_only("default", record_attribute<I, [](const I& i) { return to_python(i.is_default); }>),
    read_only("version", record_attribute<I, [](const I& i) { return to_python(i.version); }>),
    read_only("description", record_attribute<I, [](const I& i) { return to_python(i.description); }>),
    read_only("onnx_sha256", record_attribute<I, [](const I& i) { return to_python(i.onnx_sha256); }>),
    read_only("onnx_size_bytes", record_attribute<I, [](const I& i) { return to_python(i.onnx_size_bytes); }>),
    read_only("embedding_version", record_attribute<I, [](const I& i) { return to_python(i.embedding_version); }>),
    read_only("embedding_dim", record_attribute<I, [](const I& i) { return to_python(i.embedding_dim); }>),
    read_only("normalized", record_attribute<I, [](const I& i) { return to_python(i.normalized); }>),
    read_only("metric", record_attribute<I, [](const I& i) { return optional_to_python(i.metric, metric_to_python); }>),
    {},
};

// The stored record is the native ModelInfo itself, so the shared pickling methods serve here
// without a conversion step of the kind EmbedResult has.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Model metadata (id, type, default status).")},
    {Py_tp_getset, attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<I, model_info_text>)},
    {Py_tp_methods, pickling_methods<I>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<I>)},
    {0, nullptr},
};

// The size covers the whole RecordObject, Python header and record together; dealloc_record in the
// slots must name the same record type.
PyType_Spec spec = {"quorvel_engine._quorvel_engine_core.ModelInfo", sizeof(RecordObject<I>), 0, kResultClassFlags,
                    slots};

}  // namespace

PyType_Spec& model_info_class_spec() { return spec; }

// Builds the Python object for an entry that stays with the caller.
PyObject* convert_model_info(const ModelInfo& info) {
  // A copy is needed because the next step erases a field, and the caller's entry must keep its
  // manifest path.
  ModelInfo shown = info;
  // The byte form of a ModelInfo includes this field, so clearing it here also keeps the path out
  // of pickles: an empty string is written in its place.
  shown.manifest_path.clear();  // not shown to Python users
  return new_record_object(result_type(ResultClass::ModelInfo), std::move(shown));
}

}  // namespace quorvel::python
