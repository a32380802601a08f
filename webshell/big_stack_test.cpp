/*
 * Checks from the caller's side that a builder's value and its failure both come back from the
 * big-stack thread, that the builder runs off the calling thread with at least the default stack,
 * and that a thread which cannot be created gives a failed Status.
 */
#include "webshell/big_stack.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>

namespace vt::webshell {
namespace {

// Measures the thread it is called on, so the call belongs inside the builder. When the attributes
// cannot be read it gives 0, which fails the size check instead of passing unnoticed.
size_t current_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(BigStack, BuildRunsOnAThreadWithEightMebibytesAndHandsItsResultBack) {
  const auto caller = std::this_thread::get_id();
  auto built = run_on_big_stack<std::string>([&]() -> Result<std::string> {
    EXPECT_TRUE(std::this_thread::get_id() != caller) << "the builder ran on the calling thread";
    EXPECT_GE(current_stack_size(), kBigStackBytes);
    return std::string("config");
  });
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, "config");
  EXPECT_EQ(kBigStackBytes, 8u * 1024 * 1024);
}

TEST(BigStack, BuilderFailureComesBackUnchanged) {
  auto built = run_on_big_stack<int>([]() -> Result<int> { return fail("сломано", FailureKind::Parse); });
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "сломано");
  EXPECT_EQ(built.error().kind, FailureKind::Parse);
}

TEST(BigStack, ThreadThatCannotStartIsAFailure) {
  // No system gives a thread a stack as large as the address space.
  Status status = run_with_stack([] {}, static_cast<size_t>(-1) & ~static_cast<size_t>(4095));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("unable to create thread with"), std::string::npos);
}

}  // namespace
}  // namespace vt::webshell
