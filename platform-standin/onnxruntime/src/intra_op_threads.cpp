/*
 * Turns a model's size into a wanted thread count, then limits it to the cores: 2 MiB wants 4
 * threads, but 2 cores give 2.
 */
#include "intra_op_threads.h"

#include <algorithm>

namespace quorvel::standin {
namespace {

constexpr std::uintmax_t kSmallModelBytes = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kMediumModelBytes = std::uintmax_t{4} << 20;

}  // namespace

int intra_op_threads(std::uintmax_t model_bytes, int cores) {
  const int wanted = model_bytes < kSmallModelBytes ? 2 : model_bytes < kMediumModelBytes ? 4 : cores;
  // The inner max keeps clamp's upper bound at 1 or more when `cores` is zero or negative.
  return std::clamp(wanted, 1, std::max(1, cores));
}

}  // namespace quorvel::standin
