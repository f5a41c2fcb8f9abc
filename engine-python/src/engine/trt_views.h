// The TensorRT warm-up state as Python sees it.
#pragma once

#include <Python.h>

#include "quorvel/types/trt_state.h"

namespace quorvel::python {

// {"state": "<spelling>", "detail": <text or None>}, keys in that order.
PyObject* trt_state_view_to_dict(const TrtStateView& view);

// True when the view is trt_ready; otherwise raises QuorvelEngineError
// "TensorRT warm-up did not become ready (<state>): <detail>" and returns false.
bool require_trt_ready(const TrtStateView& view);

}  // namespace quorvel::python
