/*
 * Gives a device its text form; a Cuda device with ordinal 1 becomes "cuda:1".
 */
#include "quorvel/types/device.h"

namespace quorvel {

std::string Device::display() const {
  switch (kind_) {
    case Kind::Auto: return "auto";
    case Kind::Cpu: return "cpu";
    case Kind::Cuda: return "cuda:" + std::to_string(ordinal_);
  }
  return "";
}

}  // namespace quorvel
