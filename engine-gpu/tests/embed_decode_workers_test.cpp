/*
 * Drives embed::prepare_with_workers with a fake worker factory and checks which images get
 * prepared, in what order they come back and whose error is reported. A Pool is called with a
 * worker index and either refuses or returns a function that prepares images by index. Calls are
 * tallied in a Ledger owned by the test, so the work done can be inspected even when the whole
 * call failed. Which worker takes which image is left open, and no test asserts it.
 */
#include "quorvel/gpu/requests/embed_decode_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

// What one prepared image records: which image, by which worker.
struct Prepared {
  std::size_t image_index;
  std::size_t worker_index;
  std::unique_ptr<int> owned;  // prepared images own buffers and only move
};

// Counts what the workers did, shared by all of them.
struct Ledger {
  std::atomic<std::size_t> opened{0};
  // Atomics cannot be moved, so the vector gets its full size in the constructor and must not grow
  // afterwards.
  std::vector<std::atomic<int>> prepared_per_image;

  explicit Ledger(std::size_t image_count) : prepared_per_image(image_count) {}
};

// A worker that opens unless `open_error` names it, and prepares every image
// except `failing_image` (an error) and `throwing_image` (an exception).
struct Pool {
  Ledger& ledger;
  std::vector<std::size_t> refusing_workers = {};
  // An empty optional compares unequal to every index, so nullopt switches this failure off
  // without a separate check.
  std::optional<std::size_t> failing_image = std::nullopt;
  std::optional<std::size_t> throwing_image = std::nullopt;

  Result<std::function<Result<Prepared>(std::size_t)>> operator()(std::size_t worker_index) const {
    // Counted before the refusal check, so `opened` includes workers that go on to refuse.
    ++ledger.opened;
    for (std::size_t refusing : refusing_workers) {
      if (refusing == worker_index) {
        return QuorvelEngineError::ort("worker " + std::to_string(worker_index) + " refused to open");
      }
    }
    // The returned function points back to this Pool, which must therefore outlive its calls. The
    // temporary Pools in the tests last until prepare_with_workers has returned.
    return std::function<Result<Prepared>(std::size_t)>(
        [this, worker_index](std::size_t image_index) -> Result<Prepared> {
          // Counts attempts, not successes: an image that fails or throws below still shows up as
          // 1.
          ++ledger.prepared_per_image[image_index];
          if (throwing_image == image_index) throw std::runtime_error("decoder blew up");
          if (failing_image == image_index) {
            return QuorvelEngineError::image_decode("image " + std::to_string(image_index) + " is unreadable");
          }
          return Prepared{image_index, worker_index, std::make_unique<int>(0)};
        });
  }
};

std::vector<std::size_t> image_indices(const std::vector<Prepared>& prepared) {
  std::vector<std::size_t> indices;
  for (const Prepared& image : prepared) indices.push_back(image.image_index);
  return indices;
}

TEST(EmbedDecodeWorkersTest, EveryImageIsPreparedOnceAndReturnedInIndexOrder) {
  constexpr std::size_t kImages = 200;
  Ledger ledger(kImages);
  auto prepared = embed::prepare_with_workers(4, kImages, Pool{ledger});
  ASSERT_TRUE(prepared) << prepared.error().display();
  std::vector<std::size_t> expected(kImages);
  for (std::size_t index = 0; index < kImages; ++index) expected[index] = index;
  EXPECT_EQ(image_indices(*prepared), expected);
  for (std::size_t index = 0; index < kImages; ++index) EXPECT_EQ(ledger.prepared_per_image[index], 1) << index;
  EXPECT_EQ(ledger.opened, 4u);
}

TEST(EmbedDecodeWorkersTest, EveryWorkerStartsWhateverTheChunkSize) {
  Ledger ledger(2);
  auto prepared = embed::prepare_with_workers(6, 2, Pool{ledger});
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_EQ(image_indices(*prepared), (std::vector<std::size_t>{0, 1}));
  // With two images for six workers, at least four find nothing to do, yet all six must have been
  // opened.
  EXPECT_EQ(ledger.opened, 6u);
}

TEST(EmbedDecodeWorkersTest, TheFirstFailingWorkerInStartOrderDecides) {
  Ledger ledger(8);
  // Worker 3 is listed before worker 1, so the expected message shows that the worker index
  // decides and not the order of this list.
  auto prepared = embed::prepare_with_workers(4, 8, Pool{ledger, {3, 1}});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), "ONNX Runtime error: worker 1 refused to open");
  // The two healthy workers still took every image.
  for (std::size_t index = 0; index < 8; ++index) EXPECT_EQ(ledger.prepared_per_image[index], 1) << index;
}

TEST(EmbedDecodeWorkersTest, AFailedImageFailsTheChunkWhileTheOtherWorkersGoOn) {
  constexpr std::size_t kImages = 12;
  Ledger ledger(kImages);
  auto prepared = embed::prepare_with_workers(3, kImages, Pool{ledger, {}, 5});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), "Failed to decode image: image 5 is unreadable");
  // Image 5 was counted before it failed, so all twelve read 1; a pool that gave up at the first
  // error could leave later images at 0.
  for (std::size_t index = 0; index < kImages; ++index) EXPECT_EQ(ledger.prepared_per_image[index], 1) << index;
}

TEST(EmbedDecodeWorkersTest, AWorkerThatThrowsBecomesAnError) {
  Ledger ledger(6);
  auto prepared = embed::prepare_with_workers(2, 6, Pool{ledger, {}, std::nullopt, 2});
  ASSERT_FALSE(prepared);
  // The text of the exception is not carried over; the caller gets a fixed message.
  EXPECT_EQ(prepared.error().display(), "ONNX Runtime error: encoder decode worker panicked");
}

TEST(EmbedDecodeWorkersTest, AnEarlierWorkersErrorWinsOverALaterWorkersException) {
  // Worker 0 refuses to open, so the others prepare every image, one of
  // which throws.
  Ledger ledger(6);
  // Image 4 can only throw in worker 1 or 2, and both come after worker 0 in start order.
  auto prepared = embed::prepare_with_workers(3, 6, Pool{ledger, {0}, std::nullopt, 4});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().display(), "ONNX Runtime error: worker 0 refused to open");
}

}  // namespace
}  // namespace quorvel::testing
