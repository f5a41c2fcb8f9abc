/*
 * Builds the error that reports a panicked encoder decode thread.
 */
#include "quorvel/gpu/requests/embed_overlap.h"

namespace quorvel::embed {

QuorvelEngineError decode_thread_panicked() { return QuorvelEngineError::ort("encoder decode thread panicked"); }

}  // namespace quorvel::embed
