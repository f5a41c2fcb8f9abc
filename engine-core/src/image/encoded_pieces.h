// The bytes an encoder hands over, kept in pieces of a MiB and joined once it
// is done: one buffer grown as they come would copy itself whole at each
// doubling, a stretch as long as the output without an ask of the stop scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::image {

class EncodedPieces {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  // Appends `bytes`. Throws AllocationFailure naming the whole output so far
  // when a piece cannot be allocated.
  void append(std::span<const std::uint8_t> bytes);

  // A new piece of kPieceBytes for an encoder to write into; what it leaves
  // unwritten at the end of the last one it gives back. Throws like append.
  std::span<std::uint8_t> new_piece();
  void give_back(std::size_t unwritten);

  std::uint64_t size() const { return size_; }

  // The pieces in one buffer, a checked piece at a time (stopped_error()).
  // Throws AllocationFailure like sized_vector.
  Result<std::vector<std::uint8_t>> joined() const;

 private:
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::uint64_t size_ = 0;
};

}  // namespace quorvel::image
