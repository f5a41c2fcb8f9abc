// One memory budget for every image decode of the process (the host decoders
// on every road and the device decoder): before a decode allocates, it is
// admitted with its whole need, counted from the header (decode_limit.h);
// decodes that do not fit beside those admitted wait for them to end, and a
// decode larger than the budget runs alone. What the process's decodes hold
// at once is so at most the larger of the budget and the largest decode.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "quorvel/lifetime/owning_process.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

// 1 GiB: an 18-megapixel photo (54 MB of RGB, twice that as a progressive
// JPEG) lets nine or more decode at once, one per core of most machines, and
// a batch of files declaring the largest pictures holds about one decode at a
// time. The largest single decode (a progressive JPEG of three full-size
// components at the picture limit) holds 1664 MiB.
inline constexpr std::uint64_t kDecodeBudgetBytes = std::uint64_t{1} << 30;

class DecodeBudget {
 public:
  // Bytes of a budget held from admission until destroyed (or given back in
  // part by shrink_to). Moves; released only in the process that admitted
  // it: a child forked meanwhile has a budget of its own.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    std::uint64_t bytes() const { return bytes_; }
    // Keeps `bytes` of it (no more than it holds) and gives back the rest.
    void shrink_to(std::uint64_t bytes);
    // Takes over what `other`, of the same budget, holds.
    void absorb(Ticket other);

   private:
    friend class DecodeBudget;
    Ticket(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}

    DecodeBudget* budget_;
    std::uint64_t bytes_;
    OwningProcess owner_;
  };

  explicit DecodeBudget(std::uint64_t bytes) : budget_(bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // The process's, of kDecodeBudgetBytes; a forked child gets one of its own.
  static DecodeBudget& shared();

  // Admits `bytes` once they fit beside the tickets held, or once none is
  // held when they are more than the budget, in the order the waiters asked
  // (so a large decode is not passed by small ones for ever). Asks the
  // thread's stop scope before it waits and every kStopCheckInterval while
  // it waits, without the budget's lock. Error: stopped_error().
  Result<Ticket> admit(std::uint64_t bytes);

  // Admits `bytes` at once, whatever is held: for a thread that holds a
  // ticket already, which could otherwise wait for itself or for a thread
  // waiting for it.
  Ticket admit_now(std::uint64_t bytes);

  // What the tickets hold now, and how many callers wait to be admitted.
  std::uint64_t reserved() const;
  std::size_t waiting() const;

 private:
  // A caller of admit() in line; it lives on the caller's stack.
  struct Waiter {
    std::uint64_t bytes;
    Waiter* next = nullptr;
  };

  // Requires mutex_.
  bool admits(const Waiter& waiter) const;
  void leave_line(Waiter& waiter);
  void give_back(std::uint64_t bytes);

  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::uint64_t reserved_ = 0;
  Waiter* first_waiter_ = nullptr;  // the line, first come first
  std::size_t waiting_ = 0;
};

// The tickets of the pictures a thread decoded while working on one input
// (a batch's first stage, an image of an embedding chunk, a file a module
// function works on): each decode's picture stays counted until the scope
// ends, so that the decodes it makes others wait for include the use of the
// picture after it. Scopes nest on a thread; the innermost keeps the tickets.
// Must end on the thread that made it.
class HeldDecodes {
 public:
  HeldDecodes();
  ~HeldDecodes();
  HeldDecodes(const HeldDecodes&) = delete;
  HeldDecodes& operator=(const HeldDecodes&) = delete;

 private:
  friend void hold_picture(DecodeBudget::Ticket ticket, std::uint64_t picture_bytes);
  friend Result<DecodeBudget::Ticket> admit_decode(std::uint64_t bytes);

  std::optional<DecodeBudget::Ticket> held_;
  HeldDecodes* outer_;
};

// A decode's admission from the shared budget, for `bytes` counted from its
// header: waits as DecodeBudget::admit does, unless the thread already holds
// a picture in a HeldDecodes scope, which is admitted at once (a thread never
// waits while it holds a ticket, so no two threads wait for each other).
// Error: stopped_error().
Result<DecodeBudget::Ticket> admit_decode(std::uint64_t bytes);

// After a decode succeeded: its picture's `picture_bytes` of `ticket` stay
// held by the thread's innermost HeldDecodes, and the rest (the decoder's
// working memory, now freed) is given back; without a scope, all of it.
void hold_picture(DecodeBudget::Ticket ticket, std::uint64_t picture_bytes);

}  // namespace quorvel::image
