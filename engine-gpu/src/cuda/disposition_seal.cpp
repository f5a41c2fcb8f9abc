#include "disposition_seal.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "kept_signal_dispositions.h"

namespace quorvel::cuda {
namespace {

// The seccomp filter's view of a system call: the low and high halves of an
// argument are loaded apart (little-endian).
constexpr std::uint32_t kArchitectureField = offsetof(seccomp_data, arch);
constexpr std::uint32_t kCall = offsetof(seccomp_data, nr);
constexpr std::uint32_t kSignal = offsetof(seccomp_data, args[0]);
constexpr std::uint32_t kNewActionLow = offsetof(seccomp_data, args[1]);
constexpr std::uint32_t kNewActionHigh = kNewActionLow + 4;

// rt_sigaction of signal 0, which the kernel refuses with EINVAL, is answered
// by the filter with EDOM, which rt_sigaction never gives: a probe of whether
// this build's calls reach the filter.
constexpr std::uint32_t kProbeSignal = 0;
constexpr int kProbeAnswer = EDOM;

static_assert(kSignalsNvrtcReinstalls.size() == 3, "the filter below names each signal");

bool install_filter_program(std::uint32_t architecture, int& listener) {
  sock_filter instructions[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchitectureField),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 0, 12),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCall),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 10),
      /* 4 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kSignal),
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kProbeSignal, 10, 0),
      // A query (no new action) passes.
      /* 6 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewActionLow),
      /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
      /* 8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewActionHigh),
      /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
      /* 10 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kSignal),
      /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[0], 3, 0),
      /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[1], 2, 0),
      /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSignalsNvrtcReinstalls[2], 1, 0),
      /* 14 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 15 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | kProbeAnswer),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(instructions)), instructions};
  // Required of a thread without privileges that installs a filter; it only
  // keeps programs this thread would execute from gaining privileges.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  listener =
      static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  return listener >= 0;
}

// The kernel writes as many bytes as its own notification structures hold.
bool notifications_fit() {
  seccomp_notif_sizes sizes{};
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return false;
  return sizes.seccomp_notif <= sizeof(seccomp_notif) && sizes.seccomp_notif_resp <= sizeof(seccomp_notif_resp);
}

bool reaches_filter() {
  errno = 0;
  return syscall(SYS_rt_sigaction, kProbeSignal, nullptr, nullptr, sizeof(std::uint64_t)) == -1 &&
         errno == kProbeAnswer;
}

bool in_this_process(pid_t thread) { return syscall(SYS_tgkill, getpid(), thread, 0) == 0; }

void answer_one(const FileDescriptor& listener) {
  seccomp_notif request{};
  // ENOENT: the caller went away meanwhile; nothing to answer.
  if (ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) return;
  seccomp_notif_resp response{};
  response.id = request.id;
  const std::uint64_t old_action = request.data.args[2];
  if (!in_this_process(static_cast<pid_t>(request.pid))) {
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else if (old_action != 0) {
    // The caller is a thread of this process, blocked in its call: the kernel
    // writes the disposition that stands, in its own layout, where it asked.
    if (syscall(SYS_rt_sigaction, request.data.args[0], nullptr, old_action, request.data.args[3]) != 0) {
      response.error = -errno;
    }
  }
  ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
}

}  // namespace

std::optional<FileDescriptor> seal_dispositions(std::uint32_t architecture) {
  if (!notifications_fit()) return std::nullopt;
  int descriptor = -1;
  if (!install_filter_program(architecture, descriptor)) return std::nullopt;
  FileDescriptor listener(descriptor);
  if (!reaches_filter()) return std::nullopt;
  return listener;
}

void serve_sealed_dispositions(const FileDescriptor& listener, const FileDescriptor& done) {
  for (;;) {
    pollfd watched[] = {{listener.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    if (poll(watched, std::size(watched), -1) < 0) continue;  // a signal, or memory for the wait
    if ((watched[0].revents & POLLIN) != 0) {
      answer_one(listener);
    } else if (watched[1].revents != 0) {
      return;
    }
  }
}

}  // namespace quorvel::cuda
