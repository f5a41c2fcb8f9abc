// Device: the compute device a user asks for.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quorvel {

class Device {
 public:
  static Device auto_select() { return Device(Kind::Auto, 0); }
  static Device cpu() { return Device(Kind::Cpu, 0); }
  static Device cuda(std::uint32_t ordinal) { return Device(Kind::Cuda, ordinal); }

  bool is_auto() const { return kind_ == Kind::Auto; }
  bool is_cpu() const { return kind_ == Kind::Cpu; }
  bool is_cuda() const { return kind_ == Kind::Cuda; }
  // The CUDA ordinal; 0 unless is_cuda().
  std::uint32_t ordinal() const { return ordinal_; }

  // "auto", "cpu" or "cuda:N".
  std::string display() const;

  friend bool operator==(const Device&, const Device&) = default;

 private:
  enum class Kind : std::uint8_t { Auto, Cpu, Cuda };
  Device(Kind kind, std::uint32_t ordinal) : kind_(kind), ordinal_(ordinal) {}

  Kind kind_;
  std::uint32_t ordinal_;
};

}  // namespace quorvel
