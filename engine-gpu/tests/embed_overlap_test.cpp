/*
 * Checks embed::infer_overlapped, which splits a batch into chunks and prepares the next chunk
 * while the current one is inferred. A Recorder supplies both callbacks: prepare() builds a chunk
 * from an index range, and infer() turns that chunk into outputs stamped with the start time it
 * was handed. Both log their calls under one mutex, and the tests read the logs after the call has
 * returned. From these they check the chunk boundaries, the output order, the start times, which
 * error is reported and where the loop stops.
 */
#include "quorvel/gpu/requests/embed_overlap.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {
namespace {

using embed::Clock;

// One prepared chunk: the indices of its images, owning like device buffers.
struct PreparedChunk {
  // The unique_ptr elements make a chunk move-only, so code that tried to copy one on its way from
  // preparation to inference would not compile.
  std::vector<std::unique_ptr<std::size_t>> images;
};

struct Output {
  std::size_t image_index;
  Clock::time_point start;
};

// Records every call; fails or throws where told.
class Recorder {
 public:
  // The three fields are set before the run and only read by the callbacks. Preparations and
  // inferences are numbered separately from 0 in the order of their calls.
  std::optional<std::size_t> failing_preparation;  // chunk index
  std::optional<std::size_t> throwing_preparation;
  std::optional<std::size_t> failing_inference;

  // The returned callback holds a pointer to this Recorder, which must outlive the
  // infer_overlapped call. It is const so that a const Recorder can be used, which is why the logs
  // are mutable.
  auto prepare() const {
    return [this](std::size_t begin, std::size_t end) -> Result<PreparedChunk> {
      // Recorded before any failure is raised, so a chunk that fails or throws still appears in
      // the ranges and entry times.
      const std::size_t chunk = record_preparation(begin, end);
      if (throwing_preparation == chunk) throw std::runtime_error("preparation blew up");
      if (failing_preparation == chunk) return QuorvelEngineError::image_decode("chunk " + std::to_string(chunk));
      PreparedChunk prepared;
      for (std::size_t index = begin; index < end; ++index)
        prepared.images.push_back(std::make_unique<std::size_t>(index));
      return prepared;
    };
  }

  auto infer() const {
    return [this](PreparedChunk& prepared, Clock::time_point start) -> Result<std::vector<Output>> {
      const std::lock_guard lock(mutex_);
      inferred_sizes_.push_back(prepared.images.size());
      // The size was pushed just above, so size() - 1 is the index of this call: the third
      // inference sees 3 - 1 = 2. A failed inference therefore stays in the log.
      if (failing_inference == inferred_sizes_.size() - 1) return QuorvelEngineError::ort("inference failed");
      std::vector<Output> outputs;
      // Every image of a chunk gets the same start, so looking at the first output of a chunk is
      // enough to check its timing.
      for (const auto& image : prepared.images) outputs.push_back({*image, start});
      return outputs;
    };
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::pair<std::size_t, std::size_t>> prepared_ranges() const {
    const std::lock_guard lock(mutex_);
    return ranges_;
  }
  std::vector<std::size_t> inferred_sizes() const {
    const std::lock_guard lock(mutex_);
    return inferred_sizes_;
  }
  Clock::time_point preparation_entered(std::size_t chunk) const {
    const std::lock_guard lock(mutex_);
    return entered_[chunk];
  }

 private:
  // The chunk number is the position in the log, not begin divided by the chunk size. It matches
  // the real chunk only while chunks are prepared in order, which the range checks confirm.
  std::size_t record_preparation(std::size_t begin, std::size_t end) const {
    const std::lock_guard lock(mutex_);
    ranges_.emplace_back(begin, end);
    entered_.push_back(Clock::now());
    return ranges_.size() - 1;
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  mutable std::vector<Clock::time_point> entered_;
  mutable std::vector<std::size_t> inferred_sizes_;
};

TEST(EmbedOverlapTest, TenImagesGoThroughInChunksOfFourFourAndTwoInInputOrder) {
  const Recorder recorder;
  const Clock::time_point before = Clock::now();
  auto outputs = embed::infer_overlapped(10, 4, recorder.prepare(), recorder.infer());
  ASSERT_TRUE(outputs) << outputs.error().display();
  ASSERT_EQ(outputs->size(), 10u);
  for (std::size_t index = 0; index < 10; ++index) EXPECT_EQ((*outputs)[index].image_index, index);
  EXPECT_EQ(recorder.prepared_ranges(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {4, 8}, {8, 10}}));
  EXPECT_EQ(recorder.inferred_sizes(), (std::vector<std::size_t>{4, 4, 2}));

  // Chunk 0 is timed from before its own preparation; chunk i from the start
  // of the step that prepared it, so after chunk i - 1 was prepared and no
  // later than its own preparation began.
  EXPECT_GE((*outputs)[0].start, before);
  EXPECT_LE((*outputs)[0].start, recorder.preparation_entered(0));
  for (std::size_t chunk = 1; chunk < 3; ++chunk) {
    // Chunks 1 and 2 begin at outputs 4 and 8, since the chunks before them are full.
    const Clock::time_point start = (*outputs)[chunk * 4].start;
    EXPECT_GE(start, recorder.preparation_entered(chunk - 1)) << chunk;
    EXPECT_LE(start, recorder.preparation_entered(chunk)) << chunk;
  }
}

TEST(EmbedOverlapTest, AChunkAsLargeAsTheBatchIsPreparedOnceAndInferredOnce) {
  const Recorder recorder;
  auto outputs = embed::infer_overlapped(3, 8, recorder.prepare(), recorder.infer());
  ASSERT_TRUE(outputs) << outputs.error().display();
  EXPECT_EQ(outputs->size(), 3u);
  // The chunk size of 8 is cut to the batch of 3: the range ends at 3, and no empty second chunk
  // follows.
  EXPECT_EQ(recorder.prepared_ranges(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
  EXPECT_EQ(recorder.inferred_sizes(), (std::vector<std::size_t>{3}));
}

// Ten images in fours make chunks 0, 1 and 2. Where two steps are told to fail, chunk 1 is being
// prepared while chunk 0 is inferred, and the preparation's error is the one reported.
TEST(EmbedOverlapTest, WhichErrorWins) {
  struct Case {
    const char* name;
    std::optional<std::size_t> failing_preparation;
    std::optional<std::size_t> throwing_preparation;
    std::optional<std::size_t> failing_inference;
    std::string message;
  };
  const Case cases[] = {
      {"the first chunk's preparation", 0, std::nullopt, std::nullopt, "Failed to decode image: chunk 0"},
      {"the third chunk's preparation", 2, std::nullopt, std::nullopt, "Failed to decode image: chunk 2"},
      {"the next chunk's preparation over this chunk's inference", 1, std::nullopt, 0,
       "Failed to decode image: chunk 1"},
      {"a throwing preparation over this chunk's inference", std::nullopt, 1, 0,
       "ONNX Runtime error: encoder decode thread panicked"},
      {"the last chunk's inference", std::nullopt, std::nullopt, 2, "ONNX Runtime error: inference failed"},
  };
  for (const Case& test : cases) {
    // A fresh Recorder for each case, because chunk numbers come from the length of its logs.
    Recorder recorder;
    recorder.failing_preparation = test.failing_preparation;
    recorder.throwing_preparation = test.throwing_preparation;
    recorder.failing_inference = test.failing_inference;
    auto outputs = embed::infer_overlapped(10, 4, recorder.prepare(), recorder.infer());
    ASSERT_FALSE(outputs) << test.name;
    EXPECT_EQ(outputs.error().display(), test.message) << test.name;
  }
}

TEST(EmbedOverlapTest, AFailedStepStopsTheLoop) {
  Recorder recorder;
  recorder.failing_preparation = 1;
  // Twelve images would make three full chunks, so a missing third range can only come from
  // stopping early.
  auto outputs = embed::infer_overlapped(12, 4, recorder.prepare(), recorder.infer());
  ASSERT_FALSE(outputs);
  // Chunk 0 was inferred while chunk 1 failed to prepare; chunk 2 never started.
  EXPECT_EQ(recorder.prepared_ranges(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}, {4, 8}}));
  EXPECT_EQ(recorder.inferred_sizes(), (std::vector<std::size_t>{4}));
}

}  // namespace
}  // namespace quorvel::testing
