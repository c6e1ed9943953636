#include "platform/shell/leftover_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace lumirel::shell {
namespace {

using namespace std::chrono_literals;

// A child that ends once the test closes the pipe's writing end, as a web view's helper
// ends once the earlier image's connection closes.
pid_t child_until_pipe_closes(int& write_end) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ::close(fds[0]);
  write_end = fds[1];
  return pid;
}

TEST(LeftoverChildren, AFreshProcessHasNoneAndWaitsForNothing) { EXPECT_TRUE(wait_for_leftover_children(0ms)); }

TEST(LeftoverChildren, WaitsUntilEveryChildHasEndedAndReapsThem) {
  int first_pipe = -1, second_pipe = -1;
  const pid_t first = child_until_pipe_closes(first_pipe);
  const pid_t second = child_until_pipe_closes(second_pipe);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);

  EXPECT_FALSE(wait_for_leftover_children(50ms)) << "both still run";
  ::close(first_pipe);
  EXPECT_FALSE(wait_for_leftover_children(50ms)) << "one still runs";
  ::close(second_pipe);
  EXPECT_TRUE(wait_for_leftover_children(60s));
  // Reaped: no zombie is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace lumirel::shell
