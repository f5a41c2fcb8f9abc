// An inference session and what it declares about its inputs and outputs.
#pragma once

#include <onnxruntime_c_api.h>

#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/io_binding.h"
#include "quorvel/gpu/ort/session_options.h"
#include "quorvel/gpu/ort/value.h"
#include "quorvel/gpu/ort/value_info.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// Every method returns ONNX Runtime's message on failure.
class Session {
 public:
  // CreateSession from the ONNX file at `model_path`. Something there that is
  // not a regular file (a FIFO, a directory) fails first with the Io error of
  // ReadableFile::open.
  static Result<Session> open(const OrtLibrary& library, const OrtEnv& environment, const SessionOptions& options,
                              const std::filesystem::path& model_path);

  // Declared inputs / outputs in declaration order.
  Result<std::vector<ValueInfo>> inputs() const;
  Result<std::vector<ValueInfo>> outputs() const;

  // Run with the given inputs; returns the named outputs in that order.
  Result<std::vector<Value>> run(std::span<const char* const> input_names, std::span<const Value> inputs,
                                 std::span<const char* const> output_names);
  // The same with inputs that live apart.
  Result<std::vector<Value>> run(std::span<const char* const> input_names, std::span<const Value* const> inputs,
                                 std::span<const char* const> output_names);

  // RunWithBinding; the outputs are read from the binding afterwards.
  Result<void> run(const IoBinding& binding);

  // CreateIoBinding for this session.
  Result<IoBinding> create_binding();

  // Keeps `resource` alive as long as the session: what its providers were
  // handed by a path through it (an open folder named /proc/self/fd/<n>).
  void hold(std::shared_ptr<const void> resource) { held_.push_back(std::move(resource)); }

 private:
  explicit Session(OrtHandle<OrtSession> session) : session_(std::move(session)) {}

  Result<std::vector<ValueInfo>> declared(bool outputs) const;

  // Released after the session, which may write through them until its end.
  std::vector<std::shared_ptr<const void>> held_;
  OrtHandle<OrtSession> session_;
};

}  // namespace quorvel::ort
