// The registry entry of a host-compiled kernel: its entry name, its parameter
// count and how to bind a launch's `void** kernelParams` to its arguments.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernel_coordinates.h"

namespace quorvel_standin {

// One launch's kernel with its arguments bound.
class BoundKernel {
 public:
  virtual ~BoundKernel() = default;
  // Runs every thread of the current block, one after another; blockIdx,
  // blockDim and gridDim are set.
  virtual void run_block() const = 0;
  // Runs the current thread alone; threadIdx is set too.
  virtual void run_thread() const = 0;
};

struct HostKernel {
  std::string_view entry;
  std::size_t parameter_count;
  std::unique_ptr<const BoundKernel> (*bind)(void** parameters);
};

namespace detail {

template <class T>
T read_parameter(const void* parameter) {
  static_assert(std::is_trivially_copyable_v<T>, "kernel parameters are plain values");
  T value;
  std::memcpy(&value, parameter, sizeof(T));
  return value;
}

template <auto Kernel, class Indices, class... Args>
class BoundArguments;

template <auto Kernel, std::size_t... Index, class... Args>
class BoundArguments<Kernel, std::index_sequence<Index...>, Args...> final : public BoundKernel {
 public:
  explicit BoundArguments(void** parameters) : arguments_{read_parameter<Args>(parameters[Index])...} {}

  // The kernel is inlined into the loop (flatten), so the thread-local
  // coordinates are located once per block rather than at every read.
  [[gnu::flatten]] void run_block() const override {
    KernelCoordinates& coordinates = kernel_coordinates;
    const Uint3 block = coordinates.block_dim;
    for (unsigned int z = 0; z < block.z; ++z) {
      for (unsigned int y = 0; y < block.y; ++y) {
        for (unsigned int x = 0; x < block.x; ++x) {
          coordinates.thread_idx = {x, y, z};
          Kernel(std::get<Index>(arguments_)...);
        }
      }
    }
  }

  void run_thread() const override { Kernel(std::get<Index>(arguments_)...); }

 private:
  std::tuple<Args...> arguments_;
};

template <auto Kernel, class... Args>
std::unique_ptr<const BoundKernel> bind_parameters(void (*)(Args...), void** parameters) {
  return std::make_unique<BoundArguments<Kernel, std::index_sequence_for<Args...>, Args...>>(parameters);
}

template <class... Args>
constexpr std::size_t count_parameters(void (*)(Args...)) {
  return sizeof...(Args);
}

template <auto Kernel>
std::unique_ptr<const BoundKernel> bind_kernel(void** parameters) {
  return bind_parameters<Kernel>(Kernel, parameters);
}

}  // namespace detail

// The registration of one kernel: `host_kernel<&name>("name")`.
template <auto Kernel>
constexpr HostKernel host_kernel(std::string_view entry) {
  return {entry, detail::count_parameters(Kernel), &detail::bind_kernel<Kernel>};
}

// The registered kernel named `entry`, or null.
const HostKernel* find_host_kernel(std::string_view entry);

}  // namespace quorvel_standin
