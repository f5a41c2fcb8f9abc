#include "signal_sealed_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <utility>

#include "disposition_seal.h"
#include "kept_signal_dispositions.h"
#include "quorvel/cores/thread_group.h"

namespace quorvel::cuda {
namespace {

void block_asynchronous_signals() {
  sigset_t asynchronous;
  sigfillset(&asynchronous);
  for (const int signal_number : kFaultSignals) sigdelset(&asynchronous, signal_number);
  pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr);
}

// What the compile thread hands the waiting caller: the listener of its
// filter, when it could seal, and the eventfd it marks once its work is done.
struct Handover {
  std::latch sealed_or_not{1};
  std::optional<FileDescriptor> listener;
  FileDescriptor done{eventfd(0, EFD_CLOEXEC)};

  void mark_done() const {
    const std::uint64_t one = 1;
    // Eight bytes to a fresh eventfd cannot fail.
    [[maybe_unused]] const ssize_t written = write(done.get(), &one, sizeof one);
  }
};

void run_sealed(const std::function<void()>& work, Handover& handover) {
  block_asynchronous_signals();
  // A name the OS refuses only costs the name in a debugger.
  pthread_setname_np(pthread_self(), "quorvel-nvrtc");
  // Without a way to say it is done, the thread is not sealed: nobody would serve it.
  if (handover.done.valid()) handover.listener = seal_dispositions();
  const bool sealed = handover.listener.has_value();
  handover.sealed_or_not.count_down();
  if (sealed) {
    work();
    handover.mark_done();
    return;
  }
  const KeptSignalDispositions program_dispositions;
  work();
}

}  // namespace

void run_signal_sealed(const std::function<void()>& work) {
  Handover handover;
  cores::ThreadGroup thread(1);
  if (thread.start([&work, &handover] { run_sealed(work, handover); })) {
    const KeptSignalDispositions program_dispositions;
    work();
    return;
  }
  handover.sealed_or_not.wait();
  if (handover.listener) serve_sealed_dispositions(*handover.listener, handover.done);
  thread.join();
}

}  // namespace quorvel::cuda
