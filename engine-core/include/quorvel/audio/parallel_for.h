// Independent pieces of one request's host work (clips of a recording, column
// blocks of a spectrogram) spread over the machine's cores, the calling
// thread among them.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel::audio {

// Threads that parallel_for uses at most, the calling thread included: one
// per core the system reports, at least one.
std::size_t parallel_width();

// Runs task(index) once for every index below `count` and returns when all
// have returned. The calling thread takes part; up to parallel_width() - 1
// threads are started for the call (none for a single task) and each takes
// the next index not yet taken, so tasks must not depend on one another or
// on their order, and should each be worth more than a thread's start (tens
// of microseconds). A task must not log: its events would reach the sink in
// any order. When a task throws, the indices not yet taken are dropped, every
// thread is joined and the first exception is rethrown on the calling thread.
// When no thread can be started, the calling thread runs every task itself.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace quorvel::audio
