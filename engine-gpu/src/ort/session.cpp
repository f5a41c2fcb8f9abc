/*
 * Opens a model as an ONNX Runtime session, describes its declared inputs and outputs, and runs it
 * with plain values or through an IoBinding. Raw pointers returned by the C API go into owning
 * handles soon after each call, so that later early returns release them. Both value-based run
 * overloads end in the one that takes pointers.
 */
#include "quorvel/gpu/ort/session.h"

#include "quorvel/gpu/ort/status.h"
#include "quorvel/types/readable_file.h"

namespace quorvel::ort {
namespace {

// Takes over both handles, so the name and the type information are released on every return path.
// The name is copied into the result first.
Result<ValueInfo> describe(const OrtApi& api, OrtHandle<char> name, OrtHandle<OrtTypeInfo> type_info) {
  ValueInfo info;
  info.name = name.get();
  if (auto done = check(api, api.GetOnnxTypeFromTypeInfo(type_info.get(), &info.kind)); !done) {
    return std::move(done).error();
  }
  // Sequences, maps and other kinds have no tensor shape; they are returned with empty dims and no
  // error, so callers must look at kind before using the rest.
  if (info.kind != ONNX_TYPE_TENSOR) return info;

  const OrtTensorTypeAndShapeInfo* tensor = nullptr;  // borrowed from type_info
  if (auto done = check(api, api.CastTypeInfoToTensorInfo(type_info.get(), &tensor)); !done) {
    return std::move(done).error();
  }
  if (auto done = check(api, api.GetTensorElementType(tensor, &info.element_type)); !done) {
    return std::move(done).error();
  }
  size_t rank = 0;
  if (auto done = check(api, api.GetDimensionsCount(tensor, &rank)); !done) return std::move(done).error();
  // GetDimensions writes into memory the caller provides, so the vector needs its full length
  // first. Dimensions without a fixed size arrive as -1.
  info.dims.resize(rank);
  if (auto done = check(api, api.GetDimensions(tensor, info.dims.data(), rank)); !done) return std::move(done).error();
  return info;
}

}  // namespace

Result<Session> Session::open(const OrtLibrary& library, const OrtEnv& environment, const SessionOptions& options,
                              const std::filesystem::path& model_path) {
  // ONNX Runtime would wait on a FIFO for a writer, so whatever is there must
  // be a regular file; a missing file is left to ONNX Runtime's own message.
  if (has_metadata(model_path)) {
    // Opened just for the check and closed again at once; ONNX Runtime gets the path and opens the
    // file itself.
    if (Result<ReadableFile> file = ReadableFile::open(model_path); !file) return std::move(file).error();
  }
  const OrtApi& api = library.api();
  OrtSession* session = nullptr;
  if (auto done = check(api, api.CreateSession(&environment, model_path.c_str(), options.get(), &session)); !done) {
    return std::move(done).error();
  }
  return Session(OrtHandle<OrtSession>(api, session));
}

// One loop serves both sides, with the flag choosing between the output and the input functions.
// The order is that of the model, so the first entry is the first declared value. One failing
// entry fails the whole call.
Result<std::vector<ValueInfo>> Session::declared(bool outputs) const {
  const OrtApi& api = session_.api();
  const OrtSession* session = session_.get();
  OrtAllocator* allocator = nullptr;
  if (auto done = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !done) return std::move(done).error();

  size_t count = 0;
  if (auto done =
          check(api, outputs ? api.SessionGetOutputCount(session, &count) : api.SessionGetInputCount(session, &count));
      !done) {
    return std::move(done).error();
  }
  std::vector<ValueInfo> infos;
  for (size_t index = 0; index < count; ++index) {
    char* name = nullptr;
    if (auto done = check(api, outputs ? api.SessionGetOutputName(session, index, allocator, &name)
                                       : api.SessionGetInputName(session, index, allocator, &name));
        !done) {
      return std::move(done).error();
    }
    // Owned before the type is asked for, so an error there does not leak the name.
    OrtHandle<char> owned_name(api, name);
    OrtTypeInfo* type_info = nullptr;
    if (auto done = check(api, outputs ? api.SessionGetOutputTypeInfo(session, index, &type_info)
                                       : api.SessionGetInputTypeInfo(session, index, &type_info));
        !done) {
      return std::move(done).error();
    }
    QUORVEL_TRY(ValueInfo info, describe(api, std::move(owned_name), OrtHandle<OrtTypeInfo>(api, type_info)));
    infos.push_back(std::move(info));
  }
  return infos;
}

Result<std::vector<ValueInfo>> Session::inputs() const { return declared(false); }

Result<std::vector<ValueInfo>> Session::outputs() const { return declared(true); }

Result<std::vector<Value>> Session::run(std::span<const char* const> input_names, std::span<const Value> inputs,
                                        std::span<const char* const> output_names) {
  // The values lie side by side here, while the other overload wants a pointer to each. Only
  // addresses are collected, so the inputs must stay alive until the run returns.
  std::vector<const Value*> apart;
  apart.reserve(inputs.size());
  for (const Value& input : inputs) apart.push_back(&input);
  return run(input_names, apart, output_names);
}

Result<std::vector<Value>> Session::run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
                                        std::span<const char* const> output_names) {
  const OrtApi& api = session_.api();
  std::vector<const OrtValue*> input_values;
  input_values.reserve(inputs.size());
  for (const Value* input : inputs) input_values.push_back(input->get());
  // Null entries ask ONNX Runtime to allocate the outputs itself.
  std::vector<OrtValue*> output_values(output_names.size(), nullptr);
  // The input count comes from the values alone, so input_names must hold at least as many names,
  // in the same order.
  if (auto done =
          check(api, api.Run(session_.get(), nullptr, input_names.data(), input_values.data(), input_values.size(),
                             output_names.data(), output_names.size(), output_values.data()));
      !done) {
    return std::move(done).error();
  }
  std::vector<Value> outputs;
  outputs.reserve(output_values.size());
  // From here the results are owned by Value, in the order of output_names.
  for (OrtValue* output : output_values) outputs.emplace_back(api, output);
  return outputs;
}

// Returns no values: they stay with the binding and are fetched through IoBinding::outputs.
Result<void> Session::run(const IoBinding& binding) {
  return check(session_.api(), session_.api().RunWithBinding(session_.get(), nullptr, binding.get()));
}

// The binding is created for this session and should be run with it.
Result<IoBinding> Session::create_binding() {
  const OrtApi& api = session_.api();
  OrtIoBinding* binding = nullptr;
  if (auto done = check(api, api.CreateIoBinding(session_.get(), &binding)); !done) return std::move(done).error();
  return IoBinding(OrtHandle<OrtIoBinding>(api, binding));
}

}  // namespace quorvel::ort
