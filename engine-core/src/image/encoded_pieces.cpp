/*
 * Collects an encoder's output in fixed-size pieces, either copied in by append or written
 * straight into a new_piece whose unused end is given back, then joins them in order. `size_`
 * follows the sum of the pieces' sizes, counting a new piece as full until give_back corrects it.
 */
#include "encoded_pieces.h"

#include <algorithm>

#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::image {

void EncodedPieces::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
      const std::uint64_t needed = size_ + bytes.size();
      pieces_.push_back(allocating(needed, [] { return reserved_vector<std::uint8_t>(kPieceBytes); }));
    }
    std::vector<std::uint8_t>& piece = pieces_.back();
    // Fills the last piece before another is begun: with 10 bytes of room, 25 bytes go in as 10
    // and then 15. The capacity reserved up front means the insert never moves the piece.
    const std::span<const std::uint8_t> taken = bytes.first(std::min(bytes.size(), kPieceBytes - piece.size()));
    piece.insert(piece.end(), taken.begin(), taken.end());
    size_ += taken.size();
    bytes = bytes.subspan(taken.size());
  }
}

std::span<std::uint8_t> EncodedPieces::new_piece() {
  const std::uint64_t needed = size_ + kPieceBytes;
  pieces_.push_back(allocating(needed, [] { return sized_vector<std::uint8_t>(kPieceBytes); }));
  size_ += kPieceBytes;
  return pieces_.back();
}

// `unwritten` must not exceed the last piece's size, or the subtraction wraps.
void EncodedPieces::give_back(std::size_t unwritten) {
  pieces_.back().resize(pieces_.back().size() - unwritten);
  size_ -= unwritten;
}

Result<std::vector<std::uint8_t>> EncodedPieces::joined() const {
  std::vector<std::uint8_t> bytes = reserved_vector<std::uint8_t>(size_);
  if (auto copied = for_each_checked_block(pieces_.size(), 1,
                                           [&](std::size_t index, std::size_t) {
                                             bytes.insert(bytes.end(), pieces_[index].begin(), pieces_[index].end());
                                           });
      !copied) {
    return std::move(copied).error();
  }
  return bytes;
}

}  // namespace quorvel::image
