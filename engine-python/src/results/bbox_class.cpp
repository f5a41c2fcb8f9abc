// BBox: a normalised box, and its conversion to pixels.
#include <cmath>
#include <cstdint>

#include "quorvel/types/saturating.h"
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"

namespace quorvel::python {
namespace {

// Rounds half away from zero, then saturates (NaN gives 0). No clamping to the image.
std::int64_t to_pixel(float normalized, float extent) {
  // With an extent of 10, 0.25 gives 2.5 and so 3, and -0.25 gives -3. A coordinate of 1.5 gives
  // 15, past the edge of the image.
  const float scaled = normalized * extent;
  return saturating_cast<std::int64_t>(std::round(scaled));
}

constexpr Signature<2> kToPixelsSignature{"to_pixels", {"width", "height"}, 2};

// An exception leaving a noexcept function would end the process, so the whole body runs inside
// guarded.
PyObject* to_pixels(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kToPixelsSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    // Width is converted before height, so when both are unusable the error concerns the width.
    // Returning null tells Python that the call failed.
    const Extracted<std::uint32_t> width = extract_u32((*bound)[0], "width");
    if (!width) return nullptr;
    const Extracted<std::uint32_t> height = extract_u32((*bound)[1], "height");
    if (!height) return nullptr;
    const BBox& bbox = stored_record<BBox>(self);
    // A float holds whole numbers exactly up to 16777216; a larger size may be rounded before it
    // is multiplied.
    const float w = static_cast<float>(*width);
    const float h = static_cast<float>(*height);
    // The "L" format reads a long long from a variadic call, where nothing converts the arguments,
    // hence the casts. The tuple's order is x_min, y_min, x_max, y_max, with x scaled by width and
    // y by height.
    return Py_BuildValue(
        "(LLLL)", static_cast<long long>(to_pixel(bbox.x_min, w)), static_cast<long long>(to_pixel(bbox.y_min, h)),
        static_cast<long long>(to_pixel(bbox.x_max, w)), static_cast<long long>(to_pixel(bbox.y_max, h)));
  });
}

PyGetSetDef attributes[] = {
    read_only("x_min", record_attribute<BBox, [](const BBox& box) { return to_python(box.x_min); }>),
    read_only("y_min", record_attribute<BBox, [](const BBox& box) { return to_python(box.y_min); }>),
    read_only("x_max", record_attribute<BBox, [](const BBox& box) { return to_python(box.x_max); }>),
    read_only("y_max", record_attribute<BBox, [](const BBox& box) { return to_python(box.y_max); }>),
    {},
};

// The other result classes use the ready table pickling_methods; this one has a method of its own,
// so the two pickling entries are listed by hand and must stay. The text before "--" in the
// docstring becomes the signature that Python's inspect shows.
PyMethodDef methods[] = {
    {"to_pixels", as_py_cfunction(to_pixels), METH_FASTCALL | METH_KEYWORDS,
     "to_pixels($self, width, height)\n--\n\nConvert normalized [0,1] bbox to pixel coordinates."},
    reduce_method(reduce_record<BBox>),
    restore_method(restore_record<BBox>),
    {},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Axis-aligned bounding box in normalized [0,1] coordinates.")},
    {Py_tp_getset, attributes},
    {Py_tp_methods, methods},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<BBox, bbox_text>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<BBox>)},
    {0, nullptr},
};

PyType_Spec spec = {"quorvel_engine._quorvel_engine_core.BBox", sizeof(RecordObject<BBox>), 0, kResultClassFlags,
                    slots};

}  // namespace

PyType_Spec& bbox_class_spec() { return spec; }

PyObject* convert_bbox(const BBox& bbox) { return new_record_object(result_type(ResultClass::BBox), bbox); }

}  // namespace quorvel::python
