// How far the batch road (decode_ahead.h) may run ahead of its calling
// thread, and how a first stage learns which helper runs it.
#pragma once

#include <cstddef>
#include <optional>

namespace quorvel::requests {

// What the first stages ahead of the calling thread may hold at once. An
// 18 MP photo decodes to 54 MB of pixels, so this lets about nine of them be
// decoded ahead, enough for every core of a desktop machine; an hour of
// 48 kHz stereo audio (1.4 GB) goes ahead alone.
inline constexpr std::size_t kAheadByteBudget = std::size_t{512} << 20;

// How far a batch may run ahead of its calling thread.
struct AheadLimits {
  // Helper threads at most.
  std::size_t helpers;
  // Bytes the inputs ahead may hold at once (their `peak_bytes`); one input
  // may always go ahead, whatever it holds.
  std::size_t byte_budget;
  // How many inputs may be ahead before the first has been measured, when
  // neither their cost nor their size is known: the byte budget cannot bound
  // them yet.
  std::size_t first_window;

  // Both: one helper per core the process may run on (its CPU affinity, not
  // the machine's count), since a list of large photos is bound by their
  // decode and the calling thread then mostly waits; how many of them work at
  // once is decided while the batch runs (run_decode_ahead); kAheadByteBudget.
  // Images: four first, so that a short list of large photos starts them all
  // at once.
  static AheadLimits for_images();
  // Recordings: two first, as many decoded recordings as the calling thread's
  // and one ahead: an hour of 48 kHz stereo decodes to 1.4 GB.
  static AheadLimits for_recordings();
};

// The first stage of input `index` as `first_stage(index, helper)` calls it:
// `helper` is the helper thread that runs it, which lends that helper's own
// resources (its entry of the engine's decoder pool), or none on the calling
// thread.
using AheadHelper = std::optional<std::size_t>;

}  // namespace quorvel::requests
