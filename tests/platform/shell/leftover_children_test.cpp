#include "platform/shell/leftover_children.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace lumirel::shell {
namespace {

using namespace std::chrono_literals;

// A child that ends once the test closes the pipe's writing end, as a web view's helper
// ends once the earlier image's connection closes.
// Named `name` (as WebKit names its helpers) before the call returns, when one is given.
pid_t child_until_pipe_closes(int& write_end, const char* name = nullptr) {
  int fds[2], ready[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only its own pipe ends stay open: a copy of an earlier child's writing end would
    // keep that child running after the test closed its own.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != fds[0] && fd != ready[1]) ::close(fd);
    if (name) ::prctl(PR_SET_NAME, name);
    ::close(ready[1]);
    char c;
    while (::read(fds[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ::close(fds[0]);
  ::close(ready[1]);
  char c;
  while (::read(ready[0], &c, 1) > 0) {
  }
  ::close(ready[0]);
  write_end = fds[1];
  return pid;
}

unsigned long long own_start_time() {
  for (const HelperProcess& p : running_children(::getppid(), ""))
    if (p.pid == ::getpid()) return p.start_time;
  ADD_FAILURE() << "this process is not among its parent's children";
  return 0;
}

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Waits until `pid` has ended without reaping it.
void until_ended(pid_t pid) {
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

TEST(LeftoverChildren, AFreshProcessHasNoneAndWaitsForNothing) {
  EXPECT_TRUE(wait_for_leftover_children("WebKit", 0ms));
}

TEST(LeftoverChildren, WaitsUntilEveryNamedChildHasEndedAndReapsThem) {
  int first_pipe = -1, second_pipe = -1, ended_pipe = -1;
  const pid_t first = child_until_pipe_closes(first_pipe, "WebKitWebProces");
  const pid_t second = child_until_pipe_closes(second_pipe, "WebKitNetworkPr");
  // One that ended before the wait, as a helper of the earlier image may have.
  const pid_t ended = child_until_pipe_closes(ended_pipe, "WebKitWebProces");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(ended, 0);
  ::close(ended_pipe);
  until_ended(ended);

  EXPECT_FALSE(wait_for_leftover_children("WebKit", 50ms)) << "both still run";
  ::close(first_pipe);
  EXPECT_FALSE(wait_for_leftover_children("WebKit", 50ms)) << "one still runs";
  ::close(second_pipe);
  EXPECT_TRUE(wait_for_leftover_children("WebKit", 60s));
  // Reaped: no zombie is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LeftoverChildren, ChildrenOfOtherNamesAreNeitherWaitedForNorReaped) {
  // What `sh -c 'sleep 100 & exec orvanta-lumirel'` hands the program: children of the
  // shell's, one still running, one ended.
  int running_pipe = -1, ended_pipe = -1;
  const pid_t running = child_until_pipe_closes(running_pipe, "sleep");
  const pid_t ended = child_until_pipe_closes(ended_pipe, "sleep");
  ASSERT_GT(running, 0);
  ASSERT_GT(ended, 0);
  ::close(ended_pipe);
  until_ended(ended);

  EXPECT_TRUE(wait_for_leftover_children("WebKit", 60s)) << "waited for a child that is no helper";
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "still running, still ours";
  EXPECT_EQ(::waitpid(ended, nullptr, WNOHANG), ended) << "its end is still there for its owner to collect";

  ::close(running_pipe);
  EXPECT_EQ(::waitpid(running, nullptr, 0), running);
}

TEST(LeftoverChildren, AWindowsNamedHelpersAreRecordedAndTheNextStartWaitsUntilTheyHaveEnded) {
  testing_support::TempDir dir;
  const std::string file = dir.file("window-helpers");
  int helper_pipe = -1, other_pipe = -1;
  const pid_t helper = child_until_pipe_closes(helper_pipe, "WebKitNetworkPr");
  const pid_t other = child_until_pipe_closes(other_pipe, "xdg-open");
  ASSERT_GT(helper, 0);
  ASSERT_GT(other, 0);

  const std::vector<HelperProcess> helpers = running_children(::getpid(), "WebKit");
  ASSERT_EQ(helpers.size(), 1u) << "only the helper, not the other child";
  EXPECT_EQ(helpers[0].pid, helper);
  EXPECT_GT(helpers[0].start_time, 0u);

  record_helpers(file, helpers);
  int told = 0;
  EXPECT_FALSE(wait_for_recorded_helpers(file, 50ms, [&] { ++told; })) << "the helper still runs";
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(std::filesystem::exists(file)) << "a start waits once, not at every start after it";

  record_helpers(file, helpers);
  ::close(helper_pipe);
  // Its zombie is not reaped here (nor by an init that reaps nobody): it has ended all the same.
  EXPECT_TRUE(wait_for_recorded_helpers(file, 60s, [&] { ++told; }));
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_EQ(::waitpid(helper, nullptr, 0), helper);
  ::close(other_pipe);
  EXPECT_EQ(::waitpid(other, nullptr, 0), other);
}

TEST(LeftoverChildren, NothingIsWaitedForWithoutAFileOrForProcessesThatAreGone) {
  testing_support::TempDir dir;
  const std::string file = dir.file("window-helpers");
  EXPECT_TRUE(wait_for_recorded_helpers(file, 60s)) << "no file";

  // This process stands in for a helper that still runs: recorded with its own start
  // time it is waited for; recorded with another, its pid was reused and the helper is gone.
  const unsigned long long started = own_start_time();
  const std::string self = std::to_string(::getpid());
  write_file(file, self + " " + std::to_string(started) + "\n");
  EXPECT_FALSE(wait_for_recorded_helpers(file, 50ms));

  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a pid reused by a later process", self + " " + std::to_string(started + 1) + "\n"},
      {"a pid no process has", "2147483646 1\n"},
      {"damaged lines", "garbage\n" + self + "\n" + self + " x\n-" + self + " 1\n " + self + " " +
                            std::to_string(started) + "\n" + self + " " + std::to_string(started) + " more\n"},
      {"an empty file", ""},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    EXPECT_TRUE(wait_for_recorded_helpers(file, 60s, [&] { ADD_FAILURE() << "waited: " << c.what; })) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
  }

  // A window that leaves no helpers leaves no file for the next start.
  write_file(file, self + " " + std::to_string(started) + "\n");
  record_helpers(file, {});
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace lumirel::shell
