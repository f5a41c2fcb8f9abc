/*
 * Checks how warm-up threads are named and how an exception that leaves their body reaches the
 * joiner. Names are cut first, then a spawned thread reads its own name back and throws, and join
 * hands over the exception pointer that panic_payload_to_string turns into text.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <stdexcept>
#include <string>

#include "quorvel/gpu/trt/warmup/named_thread.h"

namespace quorvel::trt {
namespace {

// "quorvel-trt-" takes 12 bytes, so three more fit. In the last case "ab" fills bytes 13 and 14,
// and the two-byte character would need bytes 15 and 16, so it is dropped whole.
TEST(NamedThreadTest, CutsNamesToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("quorvel-trt-warmup-detector-1"), "quorvel-trt-war");
  EXPECT_EQ(os_thread_name("quorvel-trt-de1"), "quorvel-trt-de1");
  // "é" is two bytes that would straddle the cut.
  EXPECT_EQ(os_thread_name("quorvel-trt-ab\xC3\xA9z"), "quorvel-trt-ab");
}

TEST(NamedThreadTest, RunsUnderItsCutNameAndReportsAnEscapedException) {
  std::string seen_name;
  Result<NamedThread> thread = NamedThread::spawn("quorvel-trt-warmup-model-7", [&] {
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    seen_name = name.data();
    throw std::runtime_error("runner exploded");
  });
  ASSERT_TRUE(thread);
  // join must come before seen_name is read, since the thread writes it by reference.
  const std::optional<std::exception_ptr> failure = thread->join();
  EXPECT_TRUE(thread->is_finished());
  EXPECT_EQ(seen_name, "quorvel-trt-war");
  ASSERT_TRUE(failure);
  EXPECT_EQ(panic_payload_to_string(*failure), "runner exploded");
}

TEST(NamedThreadTest, PayloadWithoutTextFallsBackToTheBuildText) {
  Result<NamedThread> thread = NamedThread::spawn("quorvel-trt-x", [] { throw 42; });
  ASSERT_TRUE(thread);
  const std::optional<std::exception_ptr> failure = thread->join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(panic_payload_to_string(*failure), "TensorRT warm-up build panicked");
}

}  // namespace
}  // namespace quorvel::trt
