// Sgemm through the engine's cuBLAS loader, on the stand-in, against the
// product written out element by element. Small whole numbers keep every
// result exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "address_space_limit.h"
#include "quorvel/gpu/cuda/cublas.h"
#include "quorvel/gpu/cuda/device_buffer.h"
#include "stream_fixture.h"

namespace quorvel::cuda {
namespace {

class CublasTest : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    if (HasFatalFailure()) return;
    auto cublas = Cublas::load();
    ASSERT_TRUE(cublas) << cublas.error().display();
    auto handle = CublasHandle::create(*cublas, stream_, "cuBLAS handle init");
    ASSERT_TRUE(handle) << handle.error().display();
    handle_.emplace(std::move(*handle));
  }

  DeviceBuffer upload(const std::vector<float>& values) {
    return clone_htod<float>(*stream_, values, "upload").value();
  }

  std::vector<float> download(const DeviceBuffer& buffer, std::size_t count) {
    std::vector<float> values(count);
    EXPECT_TRUE(copy_to_host<float>(*stream_, buffer, values, "read back"));
    EXPECT_TRUE(stream_->synchronize("synchronize"));
    return values;
  }

  std::optional<CublasHandle> handle_;
};

std::vector<float> counting(std::size_t count, int modulo) {
  std::vector<float> values(count);
  for (std::size_t index = 0; index < count; ++index) values[index] = static_cast<float>(index % modulo) - 2.0f;
  return values;
}

struct Product {
  int m, n, k;
  float alpha, beta;
  Operation op_a, op_b;
};

std::string product_text(const Product& product) {
  return "m " + std::to_string(product.m) + " n " + std::to_string(product.n) + " k " + std::to_string(product.k) +
         " alpha " + std::to_string(product.alpha) + " beta " + std::to_string(product.beta) + " op_a " +
         std::to_string(static_cast<int>(product.op_a)) + " op_b " + std::to_string(static_cast<int>(product.op_b));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The product against its definition: C = alpha op(A) op(B) + beta C, where
// an alpha of 0 reads neither A nor B and a beta of 0 does not read C (what
// is not read is NaN here, so a product that reads it shows it).
class CublasDefinitionTest : public CublasTest {
 protected:
  void expect_definition(const Product& product) {
    SCOPED_TRACE(product_text(product));
    const auto [m, n, k, alpha, beta, op_a, op_b] = product;
    // op(A) is m x k, op(B) is k x n; stored column-major with padded leading dimensions.
    const int a_rows = op_a == Operation::None ? m : k;
    const int a_columns = op_a == Operation::None ? k : m;
    const int b_rows = op_b == Operation::None ? k : n;
    const int b_columns = op_b == Operation::None ? n : k;
    const int lda = a_rows + 1, ldb = b_rows + 2, ldc = m + 1;
    std::vector<float> a = counting(static_cast<std::size_t>(lda) * a_columns, 5);
    std::vector<float> b = counting(static_cast<std::size_t>(ldb) * b_columns, 7);
    std::vector<float> c = counting(static_cast<std::size_t>(ldc) * n, 3);
    const auto op_a_at = [&](int row, int inner) {
      return op_a == Operation::None ? a[row + inner * lda] : a[inner + row * lda];
    };
    const auto op_b_at = [&](int inner, int column) {
      return op_b == Operation::None ? b[inner + column * ldb] : b[column + inner * ldb];
    };
    std::vector<float> expected = c;
    for (int column = 0; column < n; ++column) {
      for (int row = 0; row < m; ++row) {
        float sum = 0.0f;
        for (int inner = 0; inner < k; ++inner) sum += op_a_at(row, inner) * op_b_at(inner, column);
        const float scaled = alpha == 0.0f ? 0.0f : alpha * sum;
        expected[row + column * ldc] = beta == 0.0f ? scaled : scaled + beta * c[row + column * ldc];
      }
    }
    if (alpha == 0.0f) std::fill(a.begin(), a.end(), kNaN), std::fill(b.begin(), b.end(), kNaN);
    if (beta == 0.0f) {
      for (int column = 0; column < n; ++column) std::fill_n(c.begin() + column * ldc, m, kNaN);
    }
    const DeviceBuffer a_buffer = upload(a), b_buffer = upload(b), c_buffer = upload(c);
    auto multiplied = handle_->sgemm({op_a, op_b, m, n, k, alpha, a_buffer.device_pointer(), lda,
                                      b_buffer.device_pointer(), ldb, beta, c_buffer.device_pointer(), ldc},
                                     "cuBLAS sgemm");
    ASSERT_TRUE(multiplied) << multiplied.error().display();
    EXPECT_EQ(download(c_buffer, c.size()), expected);
  }
};

constexpr Operation kOperations[] = {Operation::None, Operation::Transpose};

// Eight lanes of k and tiles of three rows and three columns: k below, at and
// past one and two vectors, and m and n of whole tiles, parts of one and a
// tile with one past it.
TEST_F(CublasDefinitionTest, EveryShapeAndTransposeCombination) {
  for (const int k : {5, 7, 8, 9, 17}) {
    for (const int m : {1, 2, 3, 4, 7}) {
      for (const int n : {1, 2, 3, 4, 7}) {
        for (const Operation op_a : kOperations) {
          for (const Operation op_b : kOperations) expect_definition({m, n, k, 2.0f, 0.5f, op_a, op_b});
        }
      }
    }
  }
}

TEST_F(CublasDefinitionTest, AnAlphaOrBetaOfZeroLeavesItsOperandsUnread) {
  for (const auto& [alpha, beta] : {std::pair{0.0f, 0.5f}, std::pair{0.0f, 0.0f}, std::pair{2.0f, 0.0f}}) {
    for (const int k : {7, 9}) {
      for (const Operation op_a : kOperations) {
        for (const Operation op_b : kOperations) expect_definition({4, 7, k, alpha, beta, op_a, op_b});
      }
    }
  }
}

TEST_F(CublasTest, MelProductOfRowMajorOperandsGivesColumnMajorBands) {
  // The filterbank product: W is n_mels x n_freqs row-major, P is frames x
  // n_freqs row-major, mel[m + n_mels * t] = sum over f of W[m][f] * P[t][f].
  constexpr int n_mels = 2, n_freqs = 3, frames = 4;
  const std::vector<float> filterbank{1, 0, 2, 0, 3, -1};
  const std::vector<float> power = counting(frames * n_freqs, 6);
  std::vector<float> expected(n_mels * frames);
  for (int frame = 0; frame < frames; ++frame) {
    for (int band = 0; band < n_mels; ++band) {
      float sum = 0.0f;
      for (int bin = 0; bin < n_freqs; ++bin) sum += filterbank[band * n_freqs + bin] * power[frame * n_freqs + bin];
      expected[band + n_mels * frame] = sum;
    }
  }
  const DeviceBuffer w = upload(filterbank), p = upload(power);
  // beta is 0: whatever the output held before, NaN included, is not read.
  const DeviceBuffer mel = upload(std::vector<float>(n_mels * frames, std::numeric_limits<float>::quiet_NaN()));
  auto multiplied =
      handle_->sgemm({Operation::Transpose, Operation::None, n_mels, frames, n_freqs, 1.0f, w.device_pointer(), n_freqs,
                      p.device_pointer(), n_freqs, 0.0f, mel.device_pointer(), n_mels},
                     "cuBLAS sgemm");
  ASSERT_TRUE(multiplied) << multiplied.error().display();
  EXPECT_EQ(download(mel, expected.size()), expected);
}

TEST_F(CublasTest, AColumnOfTheMelProductDependsOnItsOwnFrameOnly) {
  // 32 bands × 201 bins, values that round: each frame's bands must come out
  // the same whatever the width of the product and the frame's place in it.
  constexpr int n_mels = 32, n_freqs = 201, frames = 100;
  std::vector<float> filterbank(n_mels * n_freqs), power(frames * n_freqs);
  for (std::size_t index = 0; index < filterbank.size(); ++index) filterbank[index] = std::sin(0.37f * index) + 1.5f;
  for (std::size_t index = 0; index < power.size(); ++index) power[index] = std::exp(std::sin(0.11f * index) * 6.0f);
  const DeviceBuffer w = upload(filterbank), p = upload(power);
  const auto product = [&](int first, int count) {
    const DeviceBuffer mel = upload(std::vector<float>(n_mels * count, 0.0f));
    auto multiplied = handle_->sgemm(
        {Operation::Transpose, Operation::None, n_mels, count, n_freqs, 1.0f, w.device_pointer(), n_freqs,
         p.device_pointer() + first * n_freqs * sizeof(float), n_freqs, 0.0f, mel.device_pointer(), n_mels},
        "cuBLAS sgemm");
    EXPECT_TRUE(multiplied) << multiplied.error().display();
    return download(mel, n_mels * count);
  };
  const std::vector<float> whole = product(0, frames);
  for (const auto& [first, count] : std::vector<std::pair<int, int>>{{0, 1}, {5, 7}, {13, 40}, {61, 39}}) {
    SCOPED_TRACE(::testing::Message() << "frames " << first << " to " << first + count);
    const auto begin = whole.begin() + first * n_mels;
    EXPECT_EQ(product(first, count), std::vector<float>(begin, begin + count * n_mels));
  }
}

// In a child whose address space has no room for a worker's stack or a
// product buffer, the mel product still completes, on the calling thread and
// bit for bit as with every worker: a worker the system will not start leaves
// the stand-ins' pool smaller (it used to terminate the process), and the
// product allocates nothing (OpenBLAS retried its buffer's mapping forever).
// A product whose transposed B must be copied, 8 MiB here, is refused instead.
TEST_F(CublasTest, TheMelProductCompletesWhenNoThreadOrBufferCanBeHad) {
  constexpr int n_mels = 64, n_freqs = 1025, frames = 300;
  std::vector<float> filterbank(n_mels * n_freqs), power(frames * n_freqs);
  for (std::size_t index = 0; index < filterbank.size(); ++index) filterbank[index] = std::sin(0.37f * index) + 1.5f;
  for (std::size_t index = 0; index < power.size(); ++index) power[index] = std::exp(std::sin(0.11f * index) * 6.0f);
  const DeviceBuffer w = upload(filterbank), p = upload(power), mel = upload(std::vector<float>(n_mels * frames));
  const SgemmArguments product{Operation::Transpose,
                               Operation::None,
                               n_mels,
                               frames,
                               n_freqs,
                               1.0f,
                               w.device_pointer(),
                               n_freqs,
                               p.device_pointer(),
                               n_freqs,
                               0.0f,
                               mel.device_pointer(),
                               n_mels};
  ASSERT_TRUE(handle_->sgemm(product, "cuBLAS sgemm"));
  const std::vector<float> with_workers = download(mel, n_mels * frames);
  std::vector<float> in_the_child(with_workers.size());
  constexpr int wide = 4096;
  const DeviceBuffer rows = upload(std::vector<float>(static_cast<std::size_t>(wide) * 512, 1.0f));
  const SgemmArguments copied_operand{Operation::Transpose,
                                      Operation::Transpose,
                                      n_mels,
                                      512,
                                      wide,
                                      1.0f,
                                      rows.device_pointer(),
                                      wide,
                                      rows.device_pointer(),
                                      512,
                                      0.0f,
                                      rows.device_pointer(),
                                      n_mels};
  EXPECT_EXIT(
      {
        // Too little for a thread's stack or a BLAS library's buffer.
        testing::limit_address_space(std::size_t{4} << 20);
        const bool multiplied = handle_->sgemm(product, "cuBLAS sgemm").has_value();
        const bool read = copy_to_host<float>(*stream_, mel, in_the_child, "read back").has_value();
        const auto refused = handle_->sgemm(copied_operand, "cuBLAS sgemm");
        const bool refused_alone =
            !refused && refused.error().display() == "out of memory: an unknown number of bytes could not be allocated";
        std::exit(multiplied && read && in_the_child == with_workers && refused_alone ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CublasTest, InvalidLeadingDimensionIsRefused) {
  const DeviceBuffer operand = upload(std::vector<float>(16, 1.0f));
  auto multiplied = handle_->sgemm({Operation::None, Operation::None, 4, 2, 2, 1.0f, operand.device_pointer(), 3,
                                    operand.device_pointer(), 2, 0.0f, operand.device_pointer(), 4},
                                   "cuBLAS sgemm");
  ASSERT_FALSE(multiplied);
  EXPECT_EQ(multiplied.error().display(),
            "ONNX Runtime error: cuBLAS sgemm: CUBLAS_STATUS_INVALID_VALUE (an invalid numeric value was used as an "
            "argument)");
}

}  // namespace
}  // namespace quorvel::cuda
