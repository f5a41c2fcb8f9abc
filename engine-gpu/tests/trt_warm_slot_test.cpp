/*
 * Exercises the state machine of one model's warm-up slot: a request starts or joins an attempt,
 * and the ticket it gets is used to arm, fail, commit, finish and retire that attempt. Slot and
 * tickets share the attempt's state, so most tests act on a ticket and read the slot. The first
 * result published for an attempt stands, and a new attempt needs the failed one to be retired
 * first. Time and the first generation are injected, so deadlines and overflow are reached without
 * waiting; the last tests run the real watcher thread through its guard.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "quorvel/gpu/trt/warmup/warm_slot.h"
#include "quorvel/gpu/trt/warmup/warm_worker_guard.h"

namespace quorvel::trt {
namespace {

using Kind = BeginWarm::Kind;

const TrtStateView kWarming{TrtState::TrtWarming, std::nullopt};
const TrtStateView kReady{TrtState::TrtReady, std::nullopt};

TrtStateView error_view(std::string detail) { return {TrtState::TrtError, std::move(detail)}; }

// A clock that moves only when the test moves it.
struct ManualClock {
  // Held by shared pointer because seams() copies the pointer into its callback. advance therefore
  // moves the time that an already created slot reads, even though it is const. The clock starts
  // at the epoch of WarmClock.
  std::shared_ptr<WarmClock::time_point> now = std::make_shared<WarmClock::time_point>();

  WarmSeams seams() const {
    return WarmSeams{.now = [now = now] { return *now; }};
  }
  void advance(WarmClock::duration by) const { *now += by; }
};

// For outcomes that carry a ticket: Started, Joined and Ended. AlreadyReady has none, and since
// EXPECT does not stop the test, the dereference below would then read an empty optional.
WarmTicket begin(WarmSlot& slot, Kind expected) {
  Result<BeginWarm> begun = slot.begin_or_join();
  EXPECT_TRUE(begun);
  EXPECT_EQ(begun->kind, expected);
  EXPECT_TRUE(begun->ticket);
  return *begun->ticket;
}

// Spins until the slot shows `state`; the published result is what is
// checked, never how long it took.
TrtStateView await_state(const WarmSlot& slot, TrtState state) {
  while (slot.view().state != state) std::this_thread::yield();
  // This is a second read after the loop, so wait only for a state the slot does not leave on its
  // own.
  return slot.view();
}

// A second request gets a ticket for the same attempt and leaves the generation at 1; no second
// build is started.
TEST(WarmSlotTest, SecondRequestJoinsTheRunningAttempt) {
  const auto slot = WarmSlot::create();
  EXPECT_EQ(slot->view(), (TrtStateView{TrtState::CudaReady, std::nullopt}));
  const WarmTicket first = begin(*slot, Kind::Started);
  const WarmTicket second = begin(*slot, Kind::Joined);
  EXPECT_TRUE(second.is_same_attempt(first));
  EXPECT_EQ(first.generation(), 1u);
  EXPECT_EQ(slot->view(), kWarming);
}

// The first failure text is kept and the second ignored. Until retire, new requests get the ended
// attempt with its error. After it, the next request starts generation 2, and the old ticket can
// no longer change what the slot shows.
TEST(WarmSlotTest, FailedAttemptEndsRequestsUntilItsWorkerIsJoinedThenStartsTheNext) {
  const auto slot = WarmSlot::create();
  const WarmTicket first = begin(*slot, Kind::Started);
  first.fail("build broke");
  first.fail("later failure");
  EXPECT_EQ(slot->view(), error_view("build broke"));
  const WarmTicket ended = begin(*slot, Kind::Ended);
  EXPECT_TRUE(ended.is_same_attempt(first));
  EXPECT_EQ(ended.published(), error_view("build broke"));

  first.retire();
  const WarmTicket second = begin(*slot, Kind::Started);
  EXPECT_EQ(second.generation(), 2u);
  // The old detail is no longer shown once a new attempt runs.
  EXPECT_EQ(slot->view(), kWarming);
  // The superseded attempt can no longer publish.
  first.fail("stale");
  EXPECT_EQ(slot->view(), kWarming);
}

// arm succeeds once per attempt, so two builds cannot both claim it. Finishing a worker that
// published nothing turns the attempt into an error, which keeps waiters from hanging, and arming
// is refused from then on.
TEST(WarmSlotTest, ArmsOnceAndOnlyBeforeTheWorkerFinishes) {
  const auto slot = WarmSlot::create();
  const WarmTicket armed = begin(*slot, Kind::Started);
  EXPECT_TRUE(armed.arm());
  EXPECT_FALSE(armed.arm());

  const auto other = WarmSlot::create();
  const WarmTicket finished = begin(*other, Kind::Started);
  finished.finish_worker();
  EXPECT_FALSE(finished.arm());
  EXPECT_EQ(other->view(), error_view("TensorRT warm-up worker exited without a result"));
}

// commit_ready swaps the runner in the cell and publishes Ready together. A refused commit leaves
// the cell untouched, so requests go on using the CUDA runner.
TEST(WarmSlotTest, CommitNeedsAnArmedAttemptAndThenStaysReady) {
  const auto slot = WarmSlot::create();
  const WarmTicket ticket = begin(*slot, Kind::Started);
  auto cell = std::make_shared<const std::string>("cuda runner");
  // Stands for a request already in flight: its own reference keeps the old runner alive and
  // unchanged after the cell is swapped.
  const std::shared_ptr<const std::string> request_holding_old = cell;

  EXPECT_FALSE(ticket.commit_ready(cell, std::make_shared<const std::string>("unarmed")));
  EXPECT_EQ(*cell, "cuda runner");

  ASSERT_TRUE(ticket.arm());
  EXPECT_TRUE(ticket.commit_ready(cell, std::make_shared<const std::string>("tensorrt runner")));
  EXPECT_EQ(*cell, "tensorrt runner");
  EXPECT_EQ(*request_holding_old, "cuda runner");
  EXPECT_EQ(slot->view(), kReady);

  // Failure, invalidation and worker exit all come after Ready and none may undo it. A further
  // request then gets AlreadyReady without a ticket, as there is nothing to wait for.
  ticket.fail("too late");
  slot->invalidate("model was reloaded during TensorRT warm-up");
  ticket.finish_worker();
  EXPECT_EQ(slot->view(), kReady);
  Result<BeginWarm> again = slot->begin_or_join();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, Kind::AlreadyReady);
  EXPECT_FALSE(again->ticket);
}

// The limit counts from arming and is inclusive: one nanosecond before it a request still joins,
// and at exactly kWarmupDeadline it finds the attempt ended.
TEST(WarmSlotTest, PassedDeadlineEndsTheAttemptAndRefusesTheLateCommit) {
  const ManualClock clock;
  const auto slot = WarmSlot::create(clock.seams());
  const WarmTicket ticket = begin(*slot, Kind::Started);
  ASSERT_TRUE(ticket.arm());
  clock.advance(kWarmupDeadline - std::chrono::nanoseconds(1));
  EXPECT_TRUE(begin(*slot, Kind::Joined).is_same_attempt(ticket));

  clock.advance(std::chrono::nanoseconds(1));
  const WarmTicket ended = begin(*slot, Kind::Ended);
  EXPECT_EQ(ended.published(), error_view("TensorRT warm-up exceeded 300 seconds without completing"));

  auto cell = std::make_shared<const std::string>("cuda runner");
  // The build finished too late. The commit must be refused and the cell kept, or the slot would
  // report an error while serving the new runner.
  EXPECT_FALSE(ticket.commit_ready(cell, std::make_shared<const std::string>("tensorrt runner")));
  EXPECT_EQ(*cell, "cuda runner");
  ticket.finish_worker();
  EXPECT_EQ(ticket.wait(), error_view("TensorRT warm-up exceeded 300 seconds without completing"));
}

// Nothing looked at the slot between the deadline and the failure. fail itself must notice that
// the timeout was due first and publish that text in place of its own.
TEST(WarmSlotTest, DueTimeoutWinsOverAFailureReportedAfterIt) {
  const ManualClock clock;
  const auto slot = WarmSlot::create(clock.seams());
  const WarmTicket ticket = begin(*slot, Kind::Started);
  ASSERT_TRUE(ticket.arm());
  clock.advance(kWarmupDeadline);
  ticket.fail("build broke");
  EXPECT_EQ(slot->view(), error_view("TensorRT warm-up exceeded 300 seconds without completing"));
}

// An attempt that was never armed has no build running and can be ended at once. An armed one is
// left warming, because its worker is expected to publish the result.
TEST(WarmSlotTest, ShutdownCancelsOnlyAttemptsThatWereNeverArmed) {
  const auto queued_slot = WarmSlot::create();
  const WarmTicket queued = begin(*queued_slot, Kind::Started);
  queued.cancel_queued();
  EXPECT_EQ(queued_slot->view(), error_view("TensorRT warm-up cancelled during engine shutdown"));
  EXPECT_FALSE(queued.arm());

  const auto building_slot = WarmSlot::create();
  const WarmTicket building = begin(*building_slot, Kind::Started);
  ASSERT_TRUE(building.arm());
  building.cancel_queued();
  EXPECT_EQ(building_slot->view(), kWarming);
}

// A reload ends the attempt from outside. The worker's own failure and its exit come later, and
// neither replaces the reload text.
TEST(WarmSlotTest, InvalidationEndsARunningAttemptWithItsText) {
  const auto slot = WarmSlot::create();
  const WarmTicket ticket = begin(*slot, Kind::Started);
  slot->invalidate("model was reloaded during TensorRT warm-up");
  ticket.fail("model was unloaded or reloaded before TensorRT warm-up build");
  ticket.finish_worker();
  EXPECT_EQ(ticket.wait(), error_view("model was reloaded during TensorRT warm-up"));
}

// The seam holds the last generation used, so a seed of max - 1 gives the first attempt max. The
// next would wrap around, so it is refused with an error, and the slot goes on showing the
// previous failure.
TEST(WarmSlotTest, RefusesANewAttemptOnceGenerationsAreExhausted) {
  const auto slot = WarmSlot::create(WarmSeams{.first_generation = std::numeric_limits<std::uint64_t>::max() - 1});
  const WarmTicket last = begin(*slot, Kind::Started);
  EXPECT_EQ(last.generation(), std::numeric_limits<std::uint64_t>::max());
  last.fail("build broke");
  last.retire();
  const Result<BeginWarm> refused = slot->begin_or_join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "ONNX Runtime error: TensorRT warm-up generation exhausted");
  EXPECT_EQ(slot->view(), error_view("build broke"));
}

// The waiter may block before or after the failure is published; both orders must give the same
// result. Joining the thread first makes its write to seen_by_thread visible here.
TEST(WarmSlotTest, WaitersOfOneAttemptReadTheSameResult) {
  const auto slot = WarmSlot::create();
  const WarmTicket worker = begin(*slot, Kind::Started);
  const WarmTicket joined = begin(*slot, Kind::Joined);
  TrtStateView seen_by_thread;
  std::thread waiter([&] { seen_by_thread = joined.wait(); });
  worker.fail("validation failed");
  worker.finish_worker();
  waiter.join();
  EXPECT_EQ(seen_by_thread, error_view("validation failed"));
  EXPECT_EQ(worker.wait(), error_view("validation failed"));
}

// With a zero deadline the timeout is due as soon as the attempt is armed, so the watcher
// publishes it without a request or a worker call. The guard's exit afterwards must not replace
// that text.
TEST(WarmWatcherTest, PublishesTheTimeoutOnceTheArmedDeadlinePasses) {
  const auto slot = WarmSlot::create(WarmSeams{.deadline = WarmClock::duration::zero()});
  const WarmTicket ticket = begin(*slot, Kind::Started);
  {
    WarmWorkerGuard guard(ticket);
    ASSERT_TRUE(guard.ticket().arm());
    ASSERT_TRUE(guard.watch_with());
    EXPECT_EQ(await_state(*slot, TrtState::TrtError),
              error_view("TensorRT warm-up exceeded 300 seconds without completing"));
  }
  EXPECT_EQ(ticket.wait(), error_view("TensorRT warm-up exceeded 300 seconds without completing"));
}

// The deadline counts from arming, so a watcher started earlier has no time to wait for. It ends
// the attempt with an error.
TEST(WarmWatcherTest, FailsAnAttemptWatchedBeforeArming) {
  const auto slot = WarmSlot::create();
  WarmWorkerGuard guard(begin(*slot, Kind::Started));
  ASSERT_TRUE(guard.watch_with());
  EXPECT_EQ(await_state(*slot, TrtState::TrtError), error_view("TensorRT deadline watcher started before arming"));
}

// The normal deadline applies, so the watcher is still asleep when the guard goes. The guard has
// to wake and stop it, then finish the worker; otherwise this test would last until the timeout
// and show its text.
TEST(WarmWatcherTest, DroppingTheGuardStopsTheWatcherAndFinishesTheWorker) {
  const auto slot = WarmSlot::create();
  const WarmTicket ticket = begin(*slot, Kind::Started);
  {
    WarmWorkerGuard guard(ticket);
    ASSERT_TRUE(guard.ticket().arm());
    ASSERT_TRUE(guard.watch_with());
  }
  EXPECT_EQ(ticket.wait(), error_view("TensorRT warm-up worker exited without a result"));
}

}  // namespace
}  // namespace quorvel::trt
