// Borrowed, strided views of 32-bit float tensors as model outputs hand them
// over: elements are addressed through a stride per axis (in elements), so a
// transposed or sliced output is read in place without copying.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>

namespace quorvel::postprocess {

template <std::size_t Rank>
class TensorView {
 public:
  using Extents = std::array<std::size_t, Rank>;

  // Precondition: every element the shape and strides address lies inside `data`.
  TensorView(std::span<const float> data, Extents shape, Extents strides)
      : data_(data), shape_(shape), strides_(strides) {
    assert(addressed_extent() <= data_.size() && "tensor view reaches beyond its data");
  }

  // A row-major (C order) view of `data`.
  static TensorView contiguous(std::span<const float> data, Extents shape) {
    Extents strides{};
    std::size_t stride = 1;
    for (std::size_t axis = Rank; axis-- > 0;) {
      strides[axis] = stride;
      stride *= shape[axis];
    }
    return TensorView(data, shape, strides);
  }

  const Extents& shape() const { return shape_; }
  std::size_t size(std::size_t axis) const { return shape_[axis]; }
  std::size_t element_count() const {
    std::size_t count = 1;
    for (std::size_t extent : shape_) count *= extent;
    return count;
  }

  float at(const Extents& index) const {
    std::size_t offset = 0;
    for (std::size_t axis = 0; axis < Rank; ++axis) {
      assert(index[axis] < shape_[axis] && "tensor index out of range");
      offset += index[axis] * strides_[axis];
    }
    return data_[offset];
  }

 private:
  // One past the furthest addressed element; 0 for an empty view.
  std::size_t addressed_extent() const {
    std::size_t last = 0;
    for (std::size_t axis = 0; axis < Rank; ++axis) {
      if (shape_[axis] == 0) return 0;
      last += (shape_[axis] - 1) * strides_[axis];
    }
    return last + 1;
  }

  std::span<const float> data_;
  Extents shape_;
  Extents strides_;
};

using TensorView2d = TensorView<2>;
using TensorView4d = TensorView<4>;

// The shape as its sizes in square brackets, separated by ", " ("[1, 0]").
std::string shape_text(std::span<const std::size_t> shape);

}  // namespace quorvel::postprocess
