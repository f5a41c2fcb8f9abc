/*
 * Builds the error that reports a panicked encoder decode worker.
 */
#include "quorvel/gpu/requests/embed_decode_workers.h"

namespace quorvel::embed {

QuorvelEngineError decode_worker_panicked() { return QuorvelEngineError::ort("encoder decode worker panicked"); }

}  // namespace quorvel::embed
