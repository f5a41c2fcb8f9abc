// How far the batch road (decode_ahead.h) may run ahead of its calling
// thread, the window that follows from it, and how a first stage learns which
// helper runs it.
#pragma once

#include <algorithm>
#include <cmath>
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
  // Helper threads at most; each is taken from the process's thread budget
  // (core/thread_budget.h), so a batch gets fewer while others hold them.
  std::size_t helpers;
  // Bytes the inputs ahead may hold at once: what each finished one holds
  // while it waits (`held_bytes`), and for each first stage running the most
  // any input has held while its first stage ran (`peak_bytes`). One input
  // may always go ahead, whatever it holds.
  std::size_t byte_budget;
  // How many inputs may be ahead before the first has been measured, when
  // neither their cost nor their size is known: the byte budget cannot bound
  // them yet.
  std::size_t first_window;

  // Both: one helper per core the process may use (cores::usable_cores: its
  // CPU affinity within its CPU quota, not the machine's count), since a
  // list of large photos is bound by their decode and the calling thread then
  // mostly waits; how many of them work at once is decided while the batch
  // runs (run_decode_ahead); kAheadByteBudget.
  // Images: four first, so that a short list of large photos starts them all
  // at once.
  static AheadLimits for_images();
  // Recordings: two first, as many decoded recordings as the calling thread's
  // and one ahead: an hour of 48 kHz stereo decodes to 1.4 GB.
  static AheadLimits for_recordings();
};

// The most inputs that may be ahead at once: one more than the helpers, so
// that no helper waits while a finished input does, and at least two.
inline std::size_t most_ahead(const AheadLimits& limits) { return std::max<std::size_t>(2, limits.helpers + 1); }

// How many inputs may be ahead of the calling thread (started and not yet
// taken), from the mean wall time of a first stage and of the calling
// thread's work on one input, as measured so far in the batch. A first stage
// of F seconds needs F / S of them at work to keep a calling thread that
// spends S on each input busy, and one more, done and waiting, absorbs the
// jitter. At least two (small photos gain nothing past that), at most
// most_ahead; the limits' first window until both are measured.
inline std::size_t ahead_window(std::optional<double> first_stage_s, std::optional<double> calling_thread_s,
                                const AheadLimits& limits) {
  constexpr std::size_t kFewest = 2;
  const std::size_t most = most_ahead(limits);
  if (!first_stage_s || !calling_thread_s) return std::clamp(limits.first_window, std::size_t{1}, most);
  if (*calling_thread_s <= 0) return most;
  const double wanted = std::ceil(*first_stage_s / *calling_thread_s) + 1;
  if (wanted >= static_cast<double>(most)) return most;
  return std::max(kFewest, static_cast<std::size_t>(wanted));
}

// The first stage of input `index` as `first_stage(index, helper)` calls it:
// `helper` is the helper thread that runs it, which lends that helper's own
// resources (its entry of the engine's decoder pool), or none on the calling
// thread.
using AheadHelper = std::optional<std::size_t>;

}  // namespace quorvel::requests
