// EngineConfig: the settings from which the one engine of the process is
// created, and the intra-op thread count rule behind it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvel/types/device.h"

namespace quorvel {

class EngineConfig {
 public:
  // Stores both as given and computes the intra-op thread count from
  // QUORVEL_ENGINE_INTRA_THREADS (read on every call) and the CPUs available.
  EngineConfig(Device device, std::filesystem::path model_dir);

  const std::filesystem::path& model_dir() const { return model_dir_; }
  const Device& device() const { return device_; }
  std::uint32_t intra_threads() const { return intra_threads_; }

 private:
  std::filesystem::path model_dir_;
  Device device_;
  std::uint32_t intra_threads_;
};

// QUORVEL_ENGINE_INTRA_THREADS parsed; absent when unset or malformed.
std::optional<std::uint32_t> intra_threads_override();

// The parsing rule alone: trimmed, an optional "+", then decimal digits only,
// at most 4294967295.
std::optional<std::uint32_t> parse_thread_count(std::string_view text);

// The thread-count rule given the override and the available parallelism
// (absent when unknown); always at least 1.
std::uint32_t intra_thread_count(const Device& device, std::optional<std::uint32_t> override_count,
                                 std::optional<std::uint32_t> available_parallelism);

}  // namespace quorvel
