#include "platform/updater/trial_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files/regular_file.h"
#include "platform/updater/printable_text.h"

extern char** environ;

namespace lumirel {
namespace {

using Clock = std::chrono::steady_clock;

// More than any version line or loader message; a child that writes on is not read further.
constexpr std::size_t kOutputCap = 4096;
// How often the child's end and a stop are looked for while it runs.
constexpr int kReapPollMs = 10;
// How long the keeper goes on killing what is left beneath it: SIGKILL ends a process at
// once unless it waits inside the kernel (a hung file system, say).
constexpr long kEndDescendantsLimitMs = 5000;

std::string reason(int error) { return std::strerror(error); }

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec: a program another thread starts meanwhile must not hold the write end
  // open, or the trial would wait for it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + reason(errno));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// The restart keeps the environment (execv), so the trial has it too, with every symbol
// bound at load: lazily bound, a missing one would only fail once it is called.
std::vector<std::string> trial_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::string_view(*entry).starts_with("LD_BIND_NOW=")) continue;
    entries.emplace_back(*entry);
  }
  entries.emplace_back("LD_BIND_NOW=1");
  return entries;
}

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded process may only make calls that take no lock and allocate nothing.
struct ChildPlan {
  int program = -1;                    // the file to run
  const char* program_path = nullptr;  // the same through /proc, where execveat is missing
  int out = -1, err = -1;              // the write ends of the output pipes
  int report = -1;                     // where a failed exec writes its errno
  char** argv = nullptr;
  char** envp = nullptr;
  int descriptor_limit = 0;  // for the fallback of close_range
};

[[noreturn]] void child_failed(int report, int error) noexcept {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// The calling thread may block signals and the program ignore some (SIGPIPE) or handle
// them (GLib's SIGCHLD): a forked child starts as one started from a shell would.
void default_signals() noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
  // A group of its own, which the end of the trial kills first.
  ::setpgid(0, 0);
  default_signals();
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(plan.out, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err, STDERR_FILENO) < 0)
    child_failed(plan.report, errno);
  // Every descriptor above 2 closes at the exec, also those that libraries of the
  // program opened without close-on-exec. The one of the file to run stays open until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < plan.descriptor_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::execveat(plan.program, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  if (errno == ENOSYS) ::execve(plan.program_path, plan.argv, plan.envp);
  child_failed(plan.report, errno);
}

int descriptor_limit() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

long monotonic_ms() noexcept {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sends SIGKILL to every child of the calling process that /proc lists (its children that
// have ended are listed too, until they are reaped; a signal to them does nothing).
// Only calls that are safe in the child of a threaded process: no allocation, no lock.
// False where /proc does not list children.
bool kill_listed_children() noexcept {
  const int list = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (list < 0) return false;
  // "1234 1240 ": a number may end in the next read.
  char buffer[512];
  long pid = 0;
  for (;;) {
    const ssize_t n = ::read(list, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        continue;
      }
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
      pid = 0;
    }
  }
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(list);
  return true;
}

// Ends every process beneath the keeper: the release's group first, then each child
// the keeper has (the release and whatever it started that moved to a group or session
// of its own and has since been left to the keeper, the subreaper), until none is left.
// They are the keeper's own children, not reaped before they are killed, so no process
// id can have been reused meanwhile. Answers the release's wait status where it was
// reaped here.
int end_descendants(pid_t release) noexcept {
  int release_status = 0;
  ::kill(-release, SIGKILL);
  const long deadline = monotonic_ms() + kEndDescendantsLimitMs;
  for (;;) {
    kill_listed_children();
    int status = 0;
    pid_t reaped;
    bool any = false;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      any = true;
      if (reaped == release) release_status = status;
    }
    if (reaped < 0 && errno == ECHILD) break;
    if (monotonic_ms() >= deadline) break;
    if (!any) ::poll(nullptr, 0, 1);
  }
  return release_status;
}

// The trial's keeper: a child of the program, and a child subreaper
// (PR_SET_CHILD_SUBREAPER), that starts the release. A process the release starts stays
// beneath the keeper whatever group or session it moves to: once its parent has ended,
// the kernel hands it to the nearest subreaper above it, the keeper, not to init. When
// the release has ended, or the program closes `control` (a stop, the limit, its own
// end), the keeper ends every process beneath it, writes the release's wait status to
// `status` if the release ended by itself, and ends. `control_write` is the program's end
// of `control`, which the keeper must not hold.
[[noreturn]] void run_keeper(const ChildPlan& plan, int control, int control_write, int status) noexcept {
  ::close(control_write);
  default_signals();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) child_failed(plan.report, errno);
  const pid_t release = ::fork();
  if (release < 0) child_failed(plan.report, errno);
  if (release == 0) run_child(plan);
  ::setpgid(release, release);  // also here, so that the group exists before it is killed
  // Only the release writes to these.
  ::close(plan.out);
  ::close(plan.err);
  ::close(plan.report);
  bool ended = false;
  for (;;) {
    // Its end is seen without reaping it, so that its process id, and with it the
    // group's, stays taken until the group has been killed.
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(release), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == release) {
      ended = true;
      break;
    }
    pollfd closed{control, POLLIN, 0};
    if (::poll(&closed, 1, kReapPollMs) > 0) break;
  }
  const int release_status = end_descendants(release);
  if (ended) (void)!::write(status, &release_status, sizeof release_status);
  ::_exit(0);
}

// Reads what has arrived on `fd` (non-blocking) into `into`, up to the cap; false once
// the pipe has closed.
bool drain(int fd, std::string& into) {
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = kOutputCap - std::min(kOutputCap, into.size());
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

// Reads what is left in a pipe whose writer has ended, a bounded amount.
void drain_rest(int fd, std::string& into) {
  for (std::size_t i = 0; i < 2 * kOutputCap / 1024 && drain(fd, into); ++i) {
  }
}

std::string milliseconds(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

}  // namespace

Result<void> try_start_release(int fd, std::string_view program_name, const SemanticVersion& offered,
                               std::chrono::milliseconds limit, const StopCheck& stop) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());
  auto report = make_pipe();
  if (!report) return fail(report.error());
  // Closed by the program to end the trial; the keeper reports the release's end on the other.
  auto control = make_pipe();
  if (!control) return fail(control.error());
  auto ending = make_pipe();
  if (!ending) return fail(ending.error());
  ::fcntl(out->read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err->read.get(), F_SETFL, O_NONBLOCK);

  // The file has no name yet; the child runs it through its descriptor.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string name(program_name);
  std::string switch_text(kPrintVersionSwitch);
  std::vector<char*> argv{name.data(), switch_text.data(), nullptr};
  std::vector<std::string> environment = trial_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const ChildPlan plan{fd,          path.c_str(), out->write.get(),  err->write.get(), report->write.get(),
                       argv.data(), envp.data(),  descriptor_limit()};

  const pid_t keeper = ::fork();
  if (keeper < 0) return fail("it cannot be started: " + reason(errno));
  if (keeper == 0) run_keeper(plan, control->read.get(), control->write.get(), ending->write.get());
  out->write = FileDescriptor();
  err->write = FileDescriptor();
  report->write = FileDescriptor();
  control->read = FileDescriptor();
  ending->write = FileDescriptor();
  // Ends whatever still runs beneath the keeper, and the keeper, and reaps it.
  bool keeper_reaped = false;
  const auto end_trial = [&] {
    control->write = FileDescriptor();
    int keeper_status = 0;
    while (!keeper_reaped && ::waitpid(keeper, &keeper_status, 0) < 0 && errno == EINTR) {
    }
    keeper_reaped = true;
  };
  int exec_error = 0;
  ssize_t reported;
  while ((reported = ::read(report->read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (reported == sizeof exec_error) {
    end_trial();
    return fail("it cannot be started: " + reason(exec_error));
  }

  const auto deadline = Clock::now() + limit;
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, kReapPollMs)));
  };
  std::string printed, errors;
  bool out_open = true, err_open = true;
  enum class End { ended, timed_out, stopped } end = End::timed_out;
  // Until the keeper has ended, which it does as soon as the release has ended and
  // everything beneath it is killed; not until the output closes, which a program the
  // release started could hold open, and all the release wrote is in it by then.
  for (;;) {
    int keeper_status = 0;
    const pid_t waited = ::waitpid(keeper, &keeper_status, WNOHANG);
    if (waited < 0 && errno != EINTR) {
      const int error = errno;
      end_trial();
      return fail("cannot learn how it ended: " + reason(error));
    }
    if (waited == keeper) {
      keeper_reaped = true;
      end = End::ended;
      break;
    }
    if (stop && stop()) {
      end = End::stopped;
      break;
    }
    const int wait = left_ms();
    if (wait == 0) break;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out->read.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err->read.get(), POLLIN, 0};
    if (::poll(count > 0 ? fds : nullptr, count, wait) <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out->read.get()) out_open = drain(fds[i].fd, printed);
      if (fds[i].fd == err->read.get()) err_open = drain(fds[i].fd, errors);
    }
  }
  // A release still running ends here, with whatever it started.
  end_trial();
  drain_rest(out->read.get(), printed);
  drain_rest(err->read.get(), errors);
  // The release's wait status, where it ended by itself before the keeper ended.
  int status = 0;
  ssize_t told;
  while ((told = ::read(ending->read.get(), &status, sizeof status)) < 0 && errno == EINTR) {
  }
  if (end == End::ended && told != sizeof status) return fail("cannot learn how it ended: its keeper ended first");
  if (end == End::timed_out && told == sizeof status) end = End::ended;  // it ended as the limit came

  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ' || errors.back() == '\r'))
    errors.pop_back();
  const std::string said = errors.empty() ? "" : ": " + printable_text(errors);
  if (end == End::stopped) return fail(std::string(kHttpsStopped));
  if (end == End::timed_out) return fail("it did not end within " + milliseconds(limit) + said);
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return fail("it was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")" + said);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("it ended with status " + std::to_string(WEXITSTATUS(status)) + said);
  }
  const std::string expected = to_string(offered) + "\n";
  if (printed != expected) {
    return fail("it printed \"" + printable_text(printed) + "\" instead of its version " + to_string(offered));
  }
  return ok();
}

}  // namespace lumirel
