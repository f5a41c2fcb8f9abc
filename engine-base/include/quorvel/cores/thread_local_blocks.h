// The thread-local storage of libraries opened after the process started (the
// C++ runtime loaded with this extension, the stand-ins, ONNX Runtime) is
// given to each thread by the C library at its first use there, and a thread
// that gets no memory for it is ended with the whole process: no error is
// returned. The first use is often the first exception a thread throws, a
// bad_alloc once memory has run out. A thread the engine starts claims every
// such block as it begins, when its stack has just been had.
#pragma once

namespace quorvel::cores {

// Gives the calling thread its block of every library loaded now that has
// thread-local storage.
void claim_thread_local_blocks() noexcept;

}  // namespace quorvel::cores
