// Writing to a link of /proc, which stands for a file open in a process
// (/dev/stdout leads to /proc/self/fd/1) rather than for a path.
#pragma once

#include <cstdint>
#include <span>

#include "output/path_resolver.h"
#include "quorvel/types/result.h"

namespace quorvel {

// One of this process's descriptors whose open file is a regular file (a
// shell's `> out.csv` or `>> run.log`) is written through a duplicate of the
// descriptor: at its offset, in append mode where it was opened so, never
// truncated, so what the program writes before and after stays whole and in
// order. Anything else the link stands for that is no regular file (a pipe,
// a FIFO, a terminal, a device) is opened and written as it is. A regular
// file open elsewhere has no name this process can replace: the Io error
// "'<link>' stands for a file this process does not hold open: not written".
// Io errors of the system otherwise. `link.process_link` is set.
Result<void> write_descriptor_link(const OutputPlace& link, std::span<const std::uint8_t> bytes);

}  // namespace quorvel
