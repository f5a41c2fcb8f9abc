// The thread-local storage of libraries opened after the process started (the
// C++ runtime loaded with this extension, ONNX Runtime, NVRTC) is given to
// each thread by the C library at its first use there, and a thread that gets
// no memory for it is ended with the whole process: no error is returned. The
// first use is often the first exception a thread throws, a bad_alloc once
// memory has run out. A thread the engine starts therefore claims the blocks
// of the libraries it relies on as it begins, and does not run at all when
// their memory cannot be had.
//
// Only libraries pinned for the rest of the process are claimed: a library
// another thread may unload at any moment (a program's ctypes library, an
// extension imported for the first time) would be found and then gone, and
// the C library's claim of a block whose library is gone ends the process.
// Thread starts read no list of loaded libraries.
#pragma once

namespace quorvel::cores {

// Pins the library that holds `address` for the rest of the process (it is
// never unloaded after, whoever closes it) and adds its thread-local block,
// if it has one, to those every thread claims that calls
// claim_thread_local_blocks afterwards. The library holding this code and the
// C++ runtime are always claimed. An address outside any library, or in the
// program itself (whose blocks every thread gets as it is made), adds
// nothing.
void claim_in_every_thread(const void* address) noexcept;

// Gives the calling thread its block of every library claim_in_every_thread
// added. False when the memory for them could not be had: the thread then has
// claimed nothing it lacked and must not go on to work that may need it.
[[nodiscard]] bool claim_thread_local_blocks() noexcept;

}  // namespace quorvel::cores
