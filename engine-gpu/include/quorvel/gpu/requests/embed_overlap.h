// The loop of an embedding batch: the images go through in chunks, and while
// the calling thread infers one chunk a helper thread prepares the next.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/cores/thread_group.h"
#include "quorvel/gpu/requests/threads_done.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::embed {

using Clock = std::chrono::steady_clock;

// "ONNX Runtime error: {}" with "encoder decode thread panicked": the thread
// preparing the next chunk ended in an exception or could not be started.
QuorvelEngineError decode_thread_panicked();

// `prepare_chunk(begin, end)` prepares images [begin, end) and returns a
// Result of the prepared chunk; `infer_chunk(prepared, start)` infers one
// prepared chunk with processing times measured from `start` and returns a
// Result of one output per image.
template <class PrepareChunk>
using PreparedChunkOf =
    std::remove_cvref_t<decltype(*std::declval<std::invoke_result_t<const PrepareChunk&, std::size_t, std::size_t>>())>;

template <class PrepareChunk, class InferChunk>
using ChunkOutputOf = typename std::remove_cvref_t<
    decltype(*std::declval<std::invoke_result_t<const InferChunk&, PreparedChunkOf<PrepareChunk>&,
                                                Clock::time_point>>())>::value_type;

// Splits `image_count` images (at least one) into chunks of `chunk_size` (at
// least one; the last chunk may be shorter). Chunk 0 is prepared on the calling
// thread and its error ends the call. Then, per chunk in order: a helper
// thread prepares the next chunk while the calling thread infers this one; the
// helper is joined before anything else happens. The outcome is decided in
// this order: the helper could not have its memory ("out of memory: an
// unknown number of bytes could not be allocated"), the helper threw or
// could not be started otherwise (decode_thread_panicked()), the next chunk's
// preparation failed, this chunk's inference failed; any error ends the call
// with nothing else returned. The helper prepares under a stop scope of the
// calling thread's token, which the calling thread asks while it waits for
// the helper. Chunk 0's times start before its preparation;
// chunk i ≥ 1's start when the step that prepared it began.
template <class PrepareChunk, class InferChunk>
Result<std::vector<ChunkOutputOf<PrepareChunk, InferChunk>>> infer_overlapped(std::size_t image_count,
                                                                              std::size_t chunk_size,
                                                                              const PrepareChunk& prepare_chunk,
                                                                              const InferChunk& infer_chunk) {
  using Prepared = PreparedChunkOf<PrepareChunk>;
  using Output = ChunkOutputOf<PrepareChunk, InferChunk>;
  const std::size_t chunk_count = (image_count + chunk_size - 1) / chunk_size;
  const auto chunk_end = [&](std::size_t chunk) { return std::min(image_count, (chunk + 1) * chunk_size); };

  Clock::time_point chunk_start = Clock::now();
  auto first = prepare_chunk(0, chunk_end(0));
  if (!first) return std::move(first).error();
  Prepared current = std::move(*first);

  std::vector<Output> outputs;
  outputs.reserve(image_count);
  for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
    const Clock::time_point step_start = Clock::now();
    const bool has_next = chunk + 1 < chunk_count;
    // Left empty when the helper threw or could not be started.
    std::optional<Result<Prepared>> next;
    std::optional<decltype(infer_chunk(current, chunk_start))> inferred;
    std::error_code refused;
    {
      ThreadsDone done(1);
      cores::ThreadGroup helper(1);  // joined when this scope ends, before the outcome is read
      if (has_next) {
        refused = helper.start([&, stop = current_stop_token()] {
          const StopScope stop_scope(stop);
          try {
            next.emplace(prepare_chunk(chunk_end(chunk), chunk_end(chunk + 1)));
          } catch (...) {
            // The empty result reports it.
          }
          done.finish();
        });
        // A helper that cannot be started is reported like one that threw.
        if (refused) done.finish();
      } else {
        done.finish();
      }
      inferred.emplace(infer_chunk(current, chunk_start));
      done.wait_asking_stop();
    }
    if (refused == std::errc::not_enough_memory) return out_of_memory(std::nullopt, std::nullopt);
    if (has_next && !next) return decode_thread_panicked();
    if (next && !*next) return std::move(*next).error();
    if (!*inferred) return std::move(*inferred).error();
    std::move((*inferred)->begin(), (*inferred)->end(), std::back_inserter(outputs));
    if (next) current = std::move(**next);  // frees this chunk's prepared images
    chunk_start = step_start;
  }
  return outputs;
}

}  // namespace quorvel::embed
