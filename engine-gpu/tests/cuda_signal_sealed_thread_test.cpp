// The thread a kernel compile runs on: a fault there reaches the program's
// handler, asynchronous signals go to other threads, and a change of a sealed
// disposition is not made but answered with the program's disposition as the
// old one, as NVRTC's own calls are.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "cuda/disposition_seal.h"
#include "cuda/signal_sealed_thread.h"

namespace quorvel::cuda {
namespace {

std::atomic<int> handled_signal{0};
std::atomic<pid_t> handled_on{0};

void record_signal(int signal_number) {
  handled_signal.store(signal_number);
  handled_on.store(static_cast<pid_t>(syscall(SYS_gettid)));
}

void program_handler(int) {}

// Installs `handler` for `signal_number` with `flags` for the scope, then puts back what was there.
class ScopedDisposition {
 public:
  ScopedDisposition(int signal_number, void (*handler)(int), int flags) : signal_number_(signal_number) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, &previous_);
  }
  ~ScopedDisposition() { sigaction(signal_number_, &previous_, nullptr); }
  ScopedDisposition(const ScopedDisposition&) = delete;
  ScopedDisposition& operator=(const ScopedDisposition&) = delete;

 private:
  int signal_number_;
  struct sigaction previous_ {};
};

struct sigaction disposition_of(int signal_number) {
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  return now;
}

TEST(SignalSealedThreadTest, AFaultOnTheCompileThreadReachesTheProgramsHandler) {
  for (const int fault : kFaultSignals) {
    SCOPED_TRACE(strsignal(fault));
    const ScopedDisposition recording(fault, record_signal, 0);
    handled_signal.store(0);
    pid_t compile_thread = 0;
    run_signal_sealed([&] {
      compile_thread = static_cast<pid_t>(syscall(SYS_gettid));
      raise(fault);
    });
    EXPECT_EQ(handled_signal.load(), fault);
    EXPECT_EQ(handled_on.load(), compile_thread);
    EXPECT_NE(compile_thread, static_cast<pid_t>(syscall(SYS_gettid)));
  }
}

TEST(SignalSealedThreadTest, AsynchronousSignalsAreLeftToOtherThreads) {
  sigset_t blocked;
  sigemptyset(&blocked);
  run_signal_sealed([&] { pthread_sigmask(SIG_BLOCK, nullptr, &blocked); });
  for (const int asynchronous : {SIGINT, SIGTERM, SIGXFSZ, SIGUSR1, SIGCHLD, SIGALRM}) {
    EXPECT_EQ(sigismember(&blocked, asynchronous), 1) << strsignal(asynchronous);
  }
  for (const int fault : kFaultSignals) EXPECT_EQ(sigismember(&blocked, fault), 0) << strsignal(fault);
}

// NVRTC installs its handler and keeps what it got back as the program's, to
// restore it later: that must be the program's disposition, and neither call
// may change what stands.
TEST(SignalSealedThreadTest, AChangeIsAnsweredWithTheProgramsDispositionAndNotMade) {
  const ScopedDisposition program_sigterm(SIGTERM, program_handler, SA_ONSTACK);
  const ScopedDisposition program_sigxfsz(SIGXFSZ, SIG_IGN, 0);
  struct sigaction returned;
  std::memset(&returned, 0xA5, sizeof returned);
  int changed = -1;
  run_signal_sealed([&] {
    // What the C library's own frames last held is another signal's disposition.
    (void)disposition_of(SIGXFSZ);
    struct sigaction nvrtc_handler {};
    nvrtc_handler.sa_handler = SIG_DFL;
    sigemptyset(&nvrtc_handler.sa_mask);
    changed = sigaction(SIGTERM, &nvrtc_handler, &returned);
  });
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(returned.sa_handler, &program_handler);
  EXPECT_EQ(returned.sa_flags & (SA_ONSTACK | SA_RESTART), SA_ONSTACK);
  EXPECT_EQ(disposition_of(SIGTERM).sa_handler, &program_handler);
}

TEST(SignalSealedThreadTest, AFilterThisBuildsCallsDoNotReachIsNoSeal) {
  struct Case {
    const char* name;
    std::uint32_t architecture;
    bool seals;
  };
  for (const Case& filter :
       {Case{"this build's", kFilterArchitecture, true}, Case{"another architecture's", AUDIT_ARCH_AARCH64, false}}) {
    SCOPED_TRACE(filter.name);
    bool sealed = false;
    // A filter stays with its thread: each case installs one on a thread of its own.
    std::thread([&] { sealed = seal_dispositions(filter.architecture).has_value(); }).join();
    EXPECT_EQ(sealed, filter.seals);
  }
}

}  // namespace
}  // namespace quorvel::cuda
