/*
 * Lets code deep in a call chain ask whether to stop without being handed a token. Scopes form a
 * per-thread stack through innermost and outer_, so they must end in reverse order on the thread
 * that made them. A stop of an outer scope reaches the inner ones through callbacks, but not the
 * other way round.
 */
#include "quorvel/types/stop_scope.h"

#include <system_error>
#include <utility>

namespace quorvel {
namespace {

// The innermost scope lent to this thread, if any.
thread_local StopScope* innermost = nullptr;

}  // namespace

StopScope::StopScope(std::stop_token token) : outer_(std::exchange(innermost, this)) {
  if (outer_ == nullptr) {
    token_ = std::move(token);
    return;
  }
  token_ = own_stop_.emplace().get_token();
  // A stop callback runs at once if its token is already stopped, so own_stop_ must exist before
  // these two lines.
  follows_token_.emplace(std::move(token), [this] { stop(); });
  follows_outer_.emplace(outer_->token(), [this] { stop(); });
}

// Keeps a pointer to check, which must outlive the scope. The earliest possible next_check_ makes
// the first ask call it without waiting for the interval.
StopScope::StopScope(const StopCheck& check, std::chrono::steady_clock::duration interval)
    : token_(own_stop_.emplace().get_token()),
      check_(&check),
      interval_(interval),
      next_check_(std::chrono::steady_clock::time_point::min()),
      outer_(std::exchange(innermost, this)) {
  if (outer_ != nullptr) follows_outer_.emplace(outer_->token(), [this] { stop(); });
}

StopScope::~StopScope() { innermost = outer_; }

void StopScope::stop() { own_stop_->request_stop(); }

bool StopScope::asks_to_stop() {
  if (token_.stop_requested()) return true;
  // checking_ keeps a check that itself asks about stopping from calling itself again without end.
  if (check_ != nullptr && *check_ && !checking_) {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now >= next_check_) {
      next_check_ = now + interval_;
      if (call_check()) {
        stop();
        return true;
      }
    }
  }
  return outer_ != nullptr && outer_->asks_to_stop();
}

// The guard's destructor clears checking_ even when the check throws.
bool StopScope::call_check() {
  checking_ = true;
  struct Done {
    bool& checking;
    ~Done() { checking = false; }
  } done{checking_};
  return (*check_)();
}

void StopScope::check_at_next_ask() {
  next_check_ = std::chrono::steady_clock::time_point::min();
  if (outer_ != nullptr) outer_->check_at_next_ask();
}

void check_stop_at_next_ask() {
  if (innermost != nullptr) innermost->check_at_next_ask();
}

bool stop_requested() { return innermost != nullptr && innermost->asks_to_stop(); }

std::stop_token current_stop_token() { return innermost != nullptr ? innermost->token() : std::stop_token(); }

QuorvelEngineError stopped_error() {
  return QuorvelEngineError::io(std::make_error_code(std::errc::operation_canceled));
}

}  // namespace quorvel
