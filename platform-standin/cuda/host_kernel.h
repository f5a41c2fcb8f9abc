// The registry entry of a host-compiled kernel: its entry name, its parameter
// count and how to bind a launch's `void** kernelParams` to its arguments.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorvel_standin {

// One launch's kernel with its arguments bound: each call runs one thread.
using BoundKernel = std::function<void()>;

struct HostKernel {
  std::string_view entry;
  std::size_t parameter_count;
  BoundKernel (*bind)(void** parameters);
};

namespace detail {

template <class T>
T read_parameter(const void* parameter) {
  static_assert(std::is_trivially_copyable_v<T>, "kernel parameters are plain values");
  T value;
  std::memcpy(&value, parameter, sizeof(T));
  return value;
}

template <class... Args, std::size_t... Index>
BoundKernel bind_parameters(void (*kernel)(Args...), void** parameters, std::index_sequence<Index...>) {
  std::tuple<Args...> arguments{read_parameter<Args>(parameters[Index])...};
  return [kernel, arguments] { std::apply(kernel, arguments); };
}

template <class... Args>
constexpr std::size_t count_parameters(void (*)(Args...)) {
  return sizeof...(Args);
}

template <auto Kernel>
BoundKernel bind_kernel(void** parameters) {
  return bind_parameters(Kernel, parameters, std::make_index_sequence<count_parameters(Kernel)>{});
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
