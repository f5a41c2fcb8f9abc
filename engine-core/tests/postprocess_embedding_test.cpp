/*
 * Tests finalize_embedding, which checks a vector for non-finite values and, when asked, scales it
 * in place to unit L2 length. Success may rewrite the caller's vector, while failure returns a
 * message and must leave the vector as it was.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/embedding.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::string kNonFinite = "Embedding output for model 'embedding' contains a non-finite value";
const std::string kZeroNorm = "Embedding output for model 'embedding' has zero L2 norm and cannot be normalized";

TEST(FinalizeEmbedding, NormalisesToUnitLength) {
  std::vector<float> vector = {3.0f, 4.0f};
  ASSERT_TRUE(finalize_embedding(vector, true));
  // The norm is sqrt(9 + 16) = 5, giving 3 / 5 and 4 / 5.
  EXPECT_EQ(vector, (std::vector<float>{0.6f, 0.8f}));
}

TEST(FinalizeEmbedding, LeavesTheVectorAloneWithoutNormalisation) {
  std::vector<float> vector = {3.0f, 4.0f};
  ASSERT_TRUE(finalize_embedding(vector, false));
  EXPECT_EQ(vector, (std::vector<float>{3.0f, 4.0f}));
  std::vector<float> empty;
  // An empty vector has norm 0, so it passes only as long as no normalisation is asked for.
  EXPECT_TRUE(finalize_embedding(empty, false));
}

TEST(FinalizeEmbedding, FailsWithoutChangingTheVector) {
  struct Case {
    std::vector<float> vector;
    bool normalize;
    const std::string& message;
  };
  // Non-finite values are refused with or without normalisation, whereas the norm matters only
  // with it.
  const std::vector<Case> cases = {
      {{kNaN}, false, kNonFinite},
      {{1.0f, kInf}, true, kNonFinite},
      {{0.0f, 0.0f}, true, kZeroNorm},
      {{}, true, kZeroNorm},
      // Norm 1e-13, below the 1e-12 floor.
      {{1e-13f, 0.0f}, true, kZeroNorm},
  };
  for (const Case& test_case : cases) {
    std::vector<float> vector = test_case.vector;
    EXPECT_EQ(error_text(finalize_embedding(vector, test_case.normalize)), test_case.message);
    EXPECT_EQ(vector.size(), test_case.vector.size());
    for (std::size_t index = 0; index < vector.size(); ++index) {
      // Compares bits because NaN never equals itself, so an untouched NaN would look like a
      // change under a float comparison.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(vector[index]), std::bit_cast<std::uint32_t>(test_case.vector[index]));
    }
  }
}

TEST(FinalizeEmbedding, SmallButNonZeroNormsAreNormalised) {
  // 1e-11 is ten times the floor, so it is still scaled up to 1.
  std::vector<float> vector = {0.0f, 1e-11f};
  ASSERT_TRUE(finalize_embedding(vector, true));
  EXPECT_EQ(vector[0], 0.0f);
  EXPECT_NEAR(vector[1], 1.0f, 1e-6);
}

}  // namespace
}  // namespace quorvel::postprocess
