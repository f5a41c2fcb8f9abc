// The seccomp filter of the compile thread (signal_sealed_thread.h): a change
// of the disposition of one of kSignalsNvrtcReinstalls is not made but goes
// to a supervisor in this process, which writes the disposition that stands
// where the caller asked for the old one and answers "done"; queries and
// every other call pass. NVRTC thus reads the program's handler as the one it
// replaced, and its restore is answered the same way.
#pragma once

#include <linux/audit.h>

#include <cstdint>
#include <optional>

#include "quorvel/types/os_file.h"

namespace quorvel::cuda {

// The architecture the filter matches system calls of.
inline constexpr std::uint32_t kFilterArchitecture = AUDIT_ARCH_X86_64;

// Installs the filter on the calling thread and returns its listener, to be
// served by another thread. None where the kernel refuses the filter or its
// notifications, or where this build's calls do not reach it (a build for
// another architecture than `architecture`: the filter passes everything).
std::optional<FileDescriptor> seal_dispositions(std::uint32_t architecture = kFilterArchitecture);

// Answers the notifications of `listener` until `done` (an eventfd) is
// readable. A call of another process (a child the sealed thread forked) is
// let through: what it changes is its own.
void serve_sealed_dispositions(const FileDescriptor& listener, const FileDescriptor& done);

}  // namespace quorvel::cuda
