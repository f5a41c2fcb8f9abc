// Stage profiling: a process-wide switch read once from the environment and a
// per-thread buffer of records, one record per profiled image, each mapping a
// stage name to its figure (milliseconds, or pixels for the image size).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvel::profile {

using ProfileRecord = std::map<std::string, double>;

// True when QUORVEL_ENGINE_GPU_PROFILE_DUMP held valid UTF-8 text (the empty
// text included) at the first call; that first answer holds for the life of
// the process. Safe to call from any thread.
bool enabled();

// Appends `record` to the calling thread's buffer, which lives as long as the
// thread. Takes no lock.
void push_record(ProfileRecord record);

// The calling thread's records in append order.
const std::vector<ProfileRecord>& thread_records();

}  // namespace quorvel::profile
