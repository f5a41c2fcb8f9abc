// The one way long work hears that it should stop, without a stop being
// passed through every call on the way: a scope lent to a thread carries a
// stop token (a batch's helpers stop when the batch ends) or the caller's own
// check (the Python layer lends one that runs pending signal handlers and
// hears the interpreter's exit), and every long loop asks stop_requested()
// between its pieces of work and returns stopped_error() when it says so.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "quorvel/types/error.h"

namespace quorvel {

// The caller's check: true when the work should stop. Called only on the
// thread that lent it, and only from stop_requested().
using StopCheck = std::function<bool()>;

// How often at most stop_requested() calls a scope's check: a check may take
// the interpreter lock, which the loops that ask must not take per piece.
inline constexpr std::chrono::milliseconds kStopCheckInterval{5};

// Lends a stop to the thread that makes it while it lives. Scopes nest: work
// under an inner scope stops when the inner one or any outer one asks. Must
// end on the thread that made it.
class StopScope {
 public:
  // Stops when `token` asks (another thread requested it).
  explicit StopScope(std::stop_token token);
  // Stops once `check` says so (it must outlive the scope); the first ask
  // calls it, so a stop requested before the work began is heard before its
  // first large allocation, then at most once per `interval` (zero: every
  // ask calls it).
  explicit StopScope(const StopCheck& check, std::chrono::steady_clock::duration interval = kStopCheckInterval);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

  // Whether this scope or an outer one asks to stop; calls due checks.
  bool asks_to_stop();

  // A token that stops with this scope, for threads started for its work.
  std::stop_token token() const { return token_; }

  // The next ask calls the check of this scope and of the outer ones.
  void check_at_next_ask();

 private:
  bool call_check();

  void stop();

  // A stop of the scope's own, unless it only answers by a token it was
  // given (a token scope outside any other: a helper's, which allocates
  // nothing). The token it answers by is this one's or the given one.
  std::optional<std::stop_source> own_stop_;
  std::stop_token token_;
  // What the own stop follows: the given token, the outer scope's.
  std::optional<std::stop_callback<std::function<void()>>> follows_token_;
  std::optional<std::stop_callback<std::function<void()>>> follows_outer_;
  const StopCheck* check_ = nullptr;
  std::chrono::steady_clock::duration interval_{};
  std::chrono::steady_clock::time_point next_check_;
  bool checking_ = false;  // the check is running (it may ask again)
  StopScope* outer_;
};

// Whether the innermost scope lent to the calling thread asks its work to
// stop; false outside any. Cheap enough to ask between pieces of a few
// microseconds: a caller's check is called at most once per its interval.
bool stop_requested();

// Makes the next ask on the calling thread call the checks of its scopes,
// whatever their interval: for a caller whose check has news (the Python
// layer, once it kept an exception raised while it forwarded a log record).
void check_stop_at_next_ask();

// A token that stops with the calling thread's innermost scope, to hand to
// threads started for its work; one that never stops outside any.
std::stop_token current_stop_token();

// What work ended by a stop returns instead of its result: "IO error:
// Operation canceled (os error 125)". A batch that stopped raises the
// exception that stopped it, or nothing, in place of its results.
QuorvelEngineError stopped_error();

}  // namespace quorvel
