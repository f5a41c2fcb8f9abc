/*
 * Checks when a logged event reaches the sink: at once, after an explicit send, or after a lock is
 * released. A ScopedLogDeferral holds the events of the thread that made it until take() hands
 * them over, and send_log_events() passes them on from whichever thread calls it. In the lock
 * tests a mutex guard does the holding, and releasing the last one delivers what the thread logged
 * meanwhile. The tests share one sink, so a test that sets it by hand has to put the previous one
 * back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/types/logging.h"
#include "quorvel/types/poisonable_mutex.h"

namespace quorvel {
namespace {

constexpr const char* kTarget = "quorvel_engine::test";

// Builds the event that log_warning() should produce, without fields, so that expected lists
// compare whole events.
LogEvent warning(const std::string& message) { return LogEvent{LogLevel::Warn, kTarget, message, {}}; }

void log_warning(const std::string& message) { log_event(LogLevel::Warn, kTarget, message); }

TEST(LogDeferral, HoldsItsThreadsEventsUntilTheyAreSentInOrder) {
  const ScopedLogCapture capture;
  std::vector<LogEvent> held;
  {
    ScopedLogDeferral deferral;
    log_event(LogLevel::Warn, kTarget, "first", {{"key", "value"}});
    log_warning("second");
    EXPECT_EQ(capture.events(), std::vector<LogEvent>{});
    // Taken before the block ends, because events still in the hold are lost with the deferral.
    held = deferral.take();
  }
  log_warning("sent at once");
  send_log_events(held);
  // Order follows sending, not logging: the two held events were logged first but come last.
  EXPECT_EQ(capture.events(),
            (std::vector<LogEvent>{
                warning("sent at once"), {LogLevel::Warn, kTarget, "first", {{"key", "value"}}}, warning("second")}));
}

TEST(LogDeferral, TakeEmptiesTheHoldAndUntakenEventsEndWithTheDeferral) {
  const ScopedLogCapture capture;
  {
    ScopedLogDeferral deferral;
    log_warning("taken");
    EXPECT_EQ(deferral.take(), std::vector<LogEvent>{warning("taken")});
    log_warning("dropped");
    // Only the event logged since the first take is here, which shows that take() leaves the hold
    // empty.
    EXPECT_EQ(deferral.take(), std::vector<LogEvent>{warning("dropped")});
    log_warning("never taken");
  }
  log_warning("after");
  EXPECT_EQ(capture.events(), std::vector<LogEvent>{warning("after")});
}

TEST(LogDeferral, EventsOfOtherThreadsPass) {
  const ScopedLogCapture capture;
  ScopedLogDeferral deferral;
  log_warning("held");
  std::thread([] { log_warning("from another thread"); }).join();
  EXPECT_EQ(capture.events(), std::vector<LogEvent>{warning("from another thread")});
  EXPECT_EQ(deferral.take(), std::vector<LogEvent>{warning("held")});
}

TEST(LogDeferral, AHelpersEventsAreSentWhereTheCallingThreadPutsThem) {
  const ScopedLogCapture capture;
  std::vector<LogEvent> ahead;
  std::thread([&] {
    ScopedLogDeferral deferral;
    log_warning("decoded ahead");
    // Written by the helper and read by the test's thread after join(), so no lock is needed.
    ahead = deferral.take();
  }).join();
  log_warning("earlier work");
  send_log_events(ahead);
  log_warning("later work");
  EXPECT_EQ(capture.events(),
            (std::vector<LogEvent>{warning("earlier work"), warning("decoded ahead"), warning("later work")}));
}

TEST(LogDeferral, TheLevelFilterAnswersAsBefore) {
  const ScopedLogCapture capture(LogLevel::Warn);
  const ScopedLogDeferral deferral;
  EXPECT_TRUE(log_enabled(LogLevel::Error, kTarget));
  EXPECT_TRUE(log_enabled(LogLevel::Warn, kTarget));
  EXPECT_FALSE(log_enabled(LogLevel::Info, kTarget));
}

TEST(LogDeferral, EventsWithoutASinkAreDroppedAsWithoutTheDeferral) {
  const std::shared_ptr<const LogSink> previous = set_log_sink(nullptr);
  std::vector<LogEvent> held;
  {
    ScopedLogDeferral deferral;
    EXPECT_FALSE(log_enabled(LogLevel::Error, kTarget));
    // With no sink the event is not even held, so the take below finds nothing to send later.
    log_warning("nobody listens");
    held = deferral.take();
  }
  set_log_sink(previous);
  EXPECT_EQ(held, std::vector<LogEvent>{});
}

TEST(LogDeferral, TheInnermostDeferralHolds) {
  const ScopedLogCapture capture;
  ScopedLogDeferral outer;
  log_warning("outer one");
  std::vector<LogEvent> inner_events;
  {
    ScopedLogDeferral inner;
    log_warning("inner");
    inner_events = inner.take();
  }
  log_warning("outer two");
  // Sending while the outer deferral lives puts the events in its hold.
  send_log_events(inner_events);
  EXPECT_EQ(capture.events(), std::vector<LogEvent>{});
  // The inner event was logged second but joins the outer hold only when sent, so it stands last.
  EXPECT_EQ(outer.take(), (std::vector<LogEvent>{warning("outer one"), warning("outer two"), warning("inner")}));
}

TEST(LogsHeldUnderLock, AThreadsEventsWaitUntilItsLastEngineLockIsReleased) {
  const ScopedLogCapture capture;
  PoisonableExclusiveMutex outer_mutex;
  PoisonableSharedMutex inner_mutex;
  {
    auto outer = outer_mutex.lock();
    log_warning("under the outer lock");
    {
      const auto inner = inner_mutex.lock_shared();
      log_warning("under both");
      std::thread([] { log_warning("from a thread without a lock"); }).join();
    }
    // A guard moved elsewhere still holds the events until it is released.
    const auto moved = std::move(outer);
    log_warning("under the moved lock");
    // The shared lock is released by now, yet the outer one still holds back this thread's three
    // events.
    EXPECT_EQ(capture.events(), std::vector<LogEvent>{warning("from a thread without a lock")});
  }
  EXPECT_EQ(capture.events(),
            (std::vector<LogEvent>{warning("from a thread without a lock"), warning("under the outer lock"),
                                   warning("under both"), warning("under the moved lock")}));
}

TEST(LogsHeldUnderLock, TheSinkRunsWithTheLockReleased) {
  PoisonableExclusiveMutex mutex;
  std::vector<bool> lock_free_at_delivery;
  // If delivery happened under the lock, this sink would ask for a mutex its own thread still
  // holds.
  const auto sink = std::make_shared<const LogSink>([&](const LogEvent&) {
    // A sink that takes the engine's lock itself (a handler calling the engine) gets it.
    const auto taken = mutex.lock();
    lock_free_at_delivery.push_back(true);
  });
  const std::shared_ptr<const LogSink> previous = set_log_sink(sink);
  {
    const auto locked = mutex.lock();
    log_warning("under the lock");
  }
  // The sink refers to locals of this test, so it must be replaced before they go out of scope.
  set_log_sink(previous);
  EXPECT_EQ(lock_free_at_delivery, std::vector<bool>{true});
}

TEST(LogsHeldUnderLock, ADeferralInsideALockKeepsItsOwnEvents) {
  const ScopedLogCapture capture;
  PoisonableExclusiveMutex mutex;
  std::vector<LogEvent> taken;
  {
    const auto locked = mutex.lock();
    ScopedLogDeferral deferral;
    log_warning("deferred");
    taken = deferral.take();
  }
  EXPECT_EQ(taken, std::vector<LogEvent>{warning("deferred")});
  // The deferral, not the lock, held the event, so releasing the lock delivers nothing.
  EXPECT_EQ(capture.events(), std::vector<LogEvent>{});
}

}  // namespace
}  // namespace quorvel
