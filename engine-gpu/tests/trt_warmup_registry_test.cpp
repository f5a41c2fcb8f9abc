/*
 * Runs real worker threads through the warm-up registry, which admits a request on a slot, starts
 * a thread for a new attempt and joins it later. Promises, a mutex and polling of the slot fix the
 * order of events, so no test depends on timing. Joining is what frees a failed slot for its next
 * attempt. Shutdown cancels queued workers, waits for armed ones and refuses later requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorvel/gpu/trt/warmup/warm_worker_guard.h"
#include "quorvel/gpu/trt/warmup/warmup_registry.h"

namespace quorvel::trt {
namespace {

using Kind = BeginWarm::Kind;

TrtStateView error_view(std::string detail) { return {TrtState::TrtError, std::move(detail)}; }

TrtStateView await_state(const WarmSlot& slot, TrtState state) {
  while (slot.view().state != state) std::this_thread::yield();
  return slot.view();
}

// Gives each admission its own flag, already true; no test here clears it.
std::shared_ptr<std::atomic<bool>> alive() { return std::make_shared<std::atomic<bool>>(true); }

// A worker that queues on `gate` like a warm-up build, then commits `cell`
// after `build_may_finish` is released.
struct ScriptedWorker {
  std::mutex gate;
  std::promise<void> armed;
  std::promise<void> build_may_finish;
  // Must stay below build_may_finish, which it takes its future from during initialisation.
  std::shared_future<void> may_finish = build_may_finish.get_future().share();
  std::shared_ptr<const std::string> cell = std::make_shared<const std::string>("cuda runner");

  // The body captures this, so the ScriptedWorker has to outlive the thread. Tests call
  // join_for_shutdown before it goes out of scope.
  TrtWarmupRegistry::WorkerBody body() {
    return [this](WarmTicket ticket) {
      // The guard is declared before the lock, so on exit the gate is released first and the
      // worker is marked finished after that.
      const WarmWorkerGuard guard(std::move(ticket));
      const std::lock_guard held(gate);
      // A worker cancelled while queued gets false here and leaves without a build. In that case
      // armed is never set, so don't wait on it.
      if (!guard.ticket().arm()) return;
      armed.set_value();
      may_finish.wait();
      guard.ticket().commit_ready(cell, std::make_shared<const std::string>("tensorrt runner"));
    };
  }
};

TEST(TrtWarmupRegistryTest, ShutdownCancelsAWorkerStillQueuedForTheBuildGate) {
  TrtWarmupRegistry registry;
  ScriptedWorker worker;
  const auto slot = WarmSlot::create();
  // Taken before admission, so the worker blocks on the gate and cannot arm before shutdown
  // cancels it.
  std::unique_lock held_gate(worker.gate);
  const Result<BeginWarm> begun = registry.lock().admit_with("detector", alive(), *slot, worker.body());
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->kind, Kind::Started);

  // Needs its own thread: it blocks on joining a worker that can't end until this test releases
  // the gate. The gate is let go only after the cancellation is visible.
  std::thread shutdown([&] { registry.join_for_shutdown(); });
  EXPECT_EQ(await_state(*slot, TrtState::TrtError), error_view("TensorRT warm-up cancelled during engine shutdown"));
  held_gate.unlock();
  shutdown.join();
  EXPECT_EQ(*worker.cell, "cuda runner");

  // The slot holds an error, but the registry refuses before starting anything, so no thread
  // appears after shutdown.
  const Result<BeginWarm> refused = registry.lock().admit_with("detector", alive(), *slot, worker.body());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "ONNX Runtime error: TensorRT warm-up rejected during engine shutdown");
}

TEST(TrtWarmupRegistryTest, ShutdownWaitsForARunningBuildToCommit) {
  TrtWarmupRegistry registry;
  ScriptedWorker worker;
  const auto slot = WarmSlot::create();
  ASSERT_TRUE(registry.lock().admit_with("detector", alive(), *slot, worker.body()));
  // Without this wait shutdown could reach the attempt while it is still queued and cancel it.
  worker.armed.get_future().wait();
  std::thread shutdown([&] { registry.join_for_shutdown(); });
  // May run before or after shutdown begins joining; the armed build has to commit in both cases.
  worker.build_may_finish.set_value();
  shutdown.join();
  EXPECT_EQ(slot->view(), (TrtStateView{TrtState::TrtReady, std::nullopt}));
  EXPECT_EQ(*worker.cell, "tensorrt runner");
}

TEST(TrtWarmupRegistryTest, FailedAttemptIsEndedUntilItsWorkerIsJoined) {
  TrtWarmupRegistry registry;
  const auto slot = WarmSlot::create();
  const auto failing = [](WarmTicket ticket) {
    const WarmWorkerGuard guard(std::move(ticket));
    guard.ticket().fail("TensorRT warm-up validation failed: boom");
  };
  const Result<BeginWarm> first = registry.lock().admit_with("classifier", alive(), *slot, failing);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ticket->wait(), error_view("TensorRT warm-up validation failed: boom"));

  // The result is out, but the worker has not been joined, so the request gets the old attempt and
  // its error.
  const Result<BeginWarm> ended = registry.lock().admit_with("classifier", alive(), *slot, failing);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->kind, Kind::Ended);
  EXPECT_EQ(ended->ticket->published(), error_view("TensorRT warm-up validation failed: boom"));

  // Joined once its thread has ended; only then may attempt 2 start.
  Result<BeginWarm> next = registry.lock().admit_with("classifier", alive(), *slot, failing);
  // The thread may still be on its way out after publishing, and join_finished then skips it. The
  // loop repeats until it has been joined and the slot accepts attempt 2.
  while (next && next->kind == Kind::Ended) {
    registry.join_finished();
    next = registry.lock().admit_with("classifier", alive(), *slot, failing);
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, Kind::Started);
  EXPECT_EQ(next->ticket->generation(), 2u);
  registry.join_for_shutdown();
}

TEST(TrtWarmupRegistryTest, AWaiterJoinsItsWorkerEvenWhileTheThreadOutlivesItsWork) {
  std::promise<void> may_exit;
  const std::shared_future<void> exit_allowed = may_exit.get_future().share();
  // The thread may end only once the waiter has taken its job to join it.
  TrtWarmupRegistry registry([&may_exit] { may_exit.set_value(); });
  const auto slot = WarmSlot::create();
  // Takes the shared future by copy. Once released it stays ready, so the worker of the second
  // attempt passes straight through.
  const auto lingering = [exit_allowed](WarmTicket ticket) {
    {
      const WarmWorkerGuard guard(std::move(ticket));
      guard.ticket().fail("no TensorRT today");
    }
    // The result is published and the work left, but the thread has not ended.
    exit_allowed.wait();
  };
  const Result<BeginWarm> first = registry.lock().admit_with("detector", alive(), *slot, lingering);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ticket->wait(), error_view("no TensorRT today"));
  // Joining only ended threads leaves this one, and the attempt stays Ended.
  registry.join_finished();
  // (No early return before the thread is let go: it would never end.)
  const Result<BeginWarm> ended = registry.lock().admit_with("detector", alive(), *slot, lingering);
  EXPECT_TRUE(ended && ended->kind == Kind::Ended);

  // Unlike join_finished, this waits for a thread that is still running. It takes the job, runs
  // the callback that lets the thread go, and joins it, which frees the slot for generation 2.
  registry.join_worker_of(*first->ticket);
  const Result<BeginWarm> next = registry.lock().admit_with("detector", alive(), *slot, lingering);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, Kind::Started);
  EXPECT_EQ(next->ticket->generation(), 2u);
  registry.join_for_shutdown();
}

TEST(TrtWarmupRegistryTest, WorkerThatThrowsFailsItsAttemptWhenJoined) {
  TrtWarmupRegistry registry;
  const auto slot = WarmSlot::create();
  std::promise<void> armed;
  // Uses no guard, so nothing publishes a result when the exception leaves the body. The attempt
  // gets its error, with the exception's text, when the registry joins the thread.
  const auto throwing = [&armed](WarmTicket ticket) {
    ticket.arm();
    armed.set_value();
    throw std::runtime_error("runner exploded");
  };
  ASSERT_TRUE(registry.lock().admit_with("detector", alive(), *slot, throwing));
  // Armed, so shutdown leaves the attempt to its worker rather than cancelling it.
  armed.get_future().wait();
  registry.join_for_shutdown();
  EXPECT_EQ(slot->view(), error_view("TensorRT warm-up thread panicked: runner exploded"));
}

}  // namespace
}  // namespace quorvel::trt
