/*
 * Presents a TensorRT warm-up view to Python in two ways: as a dict for callers that report the
 * state, or as an exception for callers that cannot go on without a ready engine.
 */
#include "engine/trt_views.h"

#include <string>

#include "errors/error_mapping.h"
#include "values/python_dict.h"
#include "values/python_values.h"

namespace quorvel::python {

PyObject* trt_state_view_to_dict(const TrtStateView& view) {
  return ordered_dict({{"state", to_python(spelling(view.state))}, {"detail", to_python(view.detail)}});
}

bool require_trt_ready(const TrtStateView& view) {
  if (view.state == TrtState::TrtReady) return true;
  // A view without detail still gives a complete message, ending in the fixed fallback text.
  LazyPyErr(PyErrClass::QuorvelEngineError, "TensorRT warm-up did not become ready (" +
                                                std::string(spelling(view.state)) +
                                                "): " + view.detail.value_or("warm-up returned no terminal detail"))
      .raise();
  return false;
}

}  // namespace quorvel::python
