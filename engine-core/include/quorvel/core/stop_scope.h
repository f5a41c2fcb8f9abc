// A stop request that long host work sees without it being passed through
// every call on the way: a batch helper sets the batch's stop token around
// the first stage it runs, the loops that read or convert a recording check
// it between blocks, and the threads run_tasks starts see their caller's.
#pragma once

#include <stop_token>

#include "quorvel/types/error.h"

namespace quorvel {

// Sets `token` as this thread's stop token while it lives, then restores the
// one before.
class ScopedStopToken {
 public:
  explicit ScopedStopToken(std::stop_token token);
  ~ScopedStopToken();
  ScopedStopToken(const ScopedStopToken&) = delete;
  ScopedStopToken& operator=(const ScopedStopToken&) = delete;

 private:
  std::stop_token previous_;
};

// This thread's stop token: the innermost ScopedStopToken's, or one that
// never stops outside any.
std::stop_token current_stop_token();

// Whether this thread's stop token asks its work to end.
bool stop_requested();

// What work ended by a stop request returns instead of its result. Nobody
// reads it in a batch, which has dropped the input by then.
QuorvelEngineError stopped_error();

}  // namespace quorvel
