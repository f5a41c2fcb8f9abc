/*
 * Turns ONNX type information into readable text for models' inputs and outputs.
 * describe_value_type first looks at the value's kind: a tensor is spelled out with its element
 * type and dimensions, while another kind is given by its name alone. Enum values without a name
 * of their own get a fallback word, so describing a value does not fail.
 */
#include "quorvel/gpu/ort/value_info.h"

#include "quorvel/types/integer_text.h"

namespace quorvel::ort {
namespace {

std::string_view kind_name(ONNXType kind) {
  switch (kind) {
    case ONNX_TYPE_TENSOR: return "Tensor";
    case ONNX_TYPE_SEQUENCE: return "Sequence";
    case ONNX_TYPE_MAP: return "Map";
    case ONNX_TYPE_OPTIONAL: return "Optional";
    case ONNX_TYPE_SPARSETENSOR: return "SparseTensor";
    default: return "Unknown";
  }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. A type without a case
// here, ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED among them, gives "Other".
std::string_view element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "Float32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "Uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "Int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "Uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "Int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "Int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "Int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "String";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "Bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "Float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "Float64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "Uint32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "Uint64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "Bfloat16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64: return "Complex64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128: return "Complex128";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN: return "Float8E4M3FN";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FNUZ: return "Float8E4M3FNUZ";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2: return "Float8E5M2";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2FNUZ: return "Float8E5M2FNUZ";
    default: return "Other";
  }
}

std::string dims_text(std::span<const std::int64_t> dims) { return bracketed_integers(dims); }

std::string describe_value_type(const ValueInfo& info) {
  // The element type and dims are read only for tensors; a map gives just "Map".
  if (info.kind != ONNX_TYPE_TENSOR) return std::string(kind_name(info.kind));
  // The name is copied into a std::string because a string_view cannot be joined to a string with
  // +. A float tensor's text starts "Tensor { element_type: Float32, dims: ".
  return "Tensor { element_type: " + std::string(element_type_name(info.element_type)) +
         ", dims: " + dims_text(info.dims) + " }";
}

}  // namespace quorvel::ort
