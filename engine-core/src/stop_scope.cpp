/*
 * Keeps one stop token per thread, which a scope replaces and its destructor puts back, so nested
 * scopes must end in reverse order on the thread that opened them.
 */
#include "quorvel/core/stop_scope.h"

#include <utility>

namespace quorvel {
namespace {

thread_local std::stop_token current;

}  // namespace

ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(std::exchange(current, std::move(token))) {}

ScopedStopToken::~ScopedStopToken() { current = std::move(previous_); }

std::stop_token current_stop_token() { return current; }

bool stop_requested() { return current.stop_requested(); }

QuorvelEngineError stopped_error() {
  return QuorvelEngineError::message("stopped: the batch ended before this input was prepared");
}

}  // namespace quorvel
