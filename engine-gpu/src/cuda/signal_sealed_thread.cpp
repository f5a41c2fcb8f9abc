#include "signal_sealed_thread.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "kept_signal_dispositions.h"
#include "quorvel/cores/thread_group.h"

namespace quorvel::cuda {
namespace {

// The seccomp filter's view of a system call: the low and high halves of an
// argument are loaded apart (little-endian).
constexpr std::uint32_t kArchitecture = offsetof(seccomp_data, arch);
constexpr std::uint32_t kCall = offsetof(seccomp_data, nr);
constexpr std::uint32_t kSignal = offsetof(seccomp_data, args[0]);
constexpr std::uint32_t kNewActionLow = offsetof(seccomp_data, args[1]);
constexpr std::uint32_t kNewActionHigh = kNewActionLow + 4;

// Answered "done" (errno 0) without being done.
constexpr std::uint32_t kAsIfDone = SECCOMP_RET_ERRNO | 0;

static_assert(kSignalsNvrtcReinstalls.size() == 3, "the filter below names each signal");

// Installs, on the calling thread only, a filter under which rt_sigaction
// with a new action for one of kSignalsNvrtcReinstalls does nothing; queries
// and every other call pass. False where the kernel refuses it.
bool seal_dispositions() {
  sock_filter instructions[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchitecture),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCall),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // A query (no new action) passes.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewActionLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewActionHigh),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kSignal),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[0], 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[1], 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[2], 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kAsIfDone),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(instructions)), instructions};
  // Required of a thread without privileges that installs a filter; it only
  // keeps programs this thread would execute from gaining privileges.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void run_sealed(const std::function<void()>& work) {
  sigset_t every_signal;
  sigfillset(&every_signal);
  pthread_sigmask(SIG_BLOCK, &every_signal, nullptr);
  // A name the OS refuses only costs the name in a debugger.
  pthread_setname_np(pthread_self(), "quorvel-nvrtc");
  if (seal_dispositions()) {
    work();
    return;
  }
  const KeptSignalDispositions program_dispositions;
  work();
}

}  // namespace

void run_signal_sealed(const std::function<void()>& work) {
  cores::ThreadGroup thread(1);
  if (thread.start([&work] { run_sealed(work); })) {
    const KeptSignalDispositions program_dispositions;
    work();
    return;
  }
  thread.join();
}

}  // namespace quorvel::cuda
