// Writing to a link of /proc, which stands for a file open in a process
// (/dev/stdout leads to /proc/self/fd/1) rather than for a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "output/entry_write.h"
#include "quorvel/types/result.h"

namespace quorvel {

// The descriptor of this process the link `name` in the /proc folder
// `folder` stands for, where it is one of /proc/self/fd (also reached as
// /dev/fd, /proc/<this pid>/fd or /proc/thread-self/fd).
std::optional<int> own_descriptor_of(int folder, const std::filesystem::path& name);

// Writes `bytes` to what the link `name` in the /proc folder `folder`
// stands for; `own` is own_descriptor_of() it. One of this process's
// descriptors whose file is regular (a shell's `> out.csv` or `>> run.log`)
// is written through a duplicate of the descriptor: at its offset, in append
// mode where it was opened so, never truncated, so what the program writes
// before and after stays whole and in order. Anything else the link stands
// for that is no regular file (a pipe, a FIFO, a terminal, a device) is
// opened and written as it is. Io errors: "'<link>' stands for descriptor
// <n>, which is not open for writing" for a descriptor of this process
// opened read-only; "'<link>' stands for a file this process does not hold
// open: not written" for a regular file open elsewhere, which has no name
// this process can replace; of the system otherwise.
Result<void> write_descriptor_link(const EntryFolder& folder, const std::filesystem::path& name, std::optional<int> own,
                                   std::span<const std::uint8_t> bytes);

}  // namespace quorvel
