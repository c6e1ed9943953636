/*
 * Tests run_on_sized_thread, which runs a body on a separate thread with a requested stack size
 * and thread name and returns only after the body has ended. The first test reads the stack size
 * and the name from inside the body. The second test checks two things: an exception thrown by the
 * body is logged under the thread's name while the call still reports success, and a stack too
 * small to start a thread fails without the body ever running.
 */
#include "platform/threads/sized_thread.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/log.h"

namespace lumirel {
namespace {

TEST(SizedThread, RunsTheBodyOnANamedThreadWithTheGivenStackAndWaitsForIt) {
  std::size_t stack = 0;
  char name[32] = {};
  std::thread::id body_thread;
  auto r = run_on_sized_thread("app-context", 8'388'608, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    body_thread = std::this_thread::get_id();
  });
  ASSERT_TRUE(r.ok()) << r.error();
  // The system may round the requested 8 MiB up, so any size from 8'388'608 to just under 64 KiB
  // above it is accepted.
  EXPECT_GE(stack, 8'388'608u);
  EXPECT_LT(stack, 8'388'608u + 65'536u);
  EXPECT_STREQ(name, "app-context");
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST(SizedThread, ABodyThatThrowsIsReportedAndAThreadThatCannotStartFails) {
  log::ScopedCapture capture;
  // The throw is caught at the thread's border and only logged, so the call itself still succeeds.
  ASSERT_TRUE(run_on_sized_thread("ctx", 1 << 20, [] { throw std::runtime_error("literal malformed"); }).ok());
  EXPECT_EQ(capture.err_lines(), std::vector<std::string>{"[ctx] unhandled: literal malformed"});

  bool ran = false;
  auto r = run_on_sized_thread("ctx", 1, [&] { ran = true; });  // below the system's minimum stack
  ASSERT_FALSE(r.ok());
  // The failure carries the system's message text for the refused stack setting.
  EXPECT_EQ(r.error(), "Invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumirel
