#include "platform/updater/trial_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
  // A group of its own, so that the end of the trial reaches whatever it starts too.
  ::setpgid(0, 0);
  // The calling thread may block signals and the program ignore some (SIGPIPE); the
  // child starts as a program started from a shell would.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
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

// Ends the trial's process group, the child and whatever it started.
void end_group(pid_t group) { ::kill(-group, SIGKILL); }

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

  const pid_t child = ::fork();
  if (child < 0) return fail("it cannot be started: " + reason(errno));
  if (child == 0) run_child(plan);
  ::setpgid(child, child);  // also here, so that the group exists before any end_group
  out->write = FileDescriptor();
  err->write = FileDescriptor();
  report->write = FileDescriptor();
  int exec_error = 0;
  ssize_t reported;
  while ((reported = ::read(report->read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  int status = 0;
  if (reported == sizeof exec_error) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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
  // Until the child has ended, not until its output closes: a program it started may hold
  // the pipes open for longer, and all the child wrote is in them by then. Its end is
  // seen without reaping it, so that its process id, and with it the group's, stays
  // taken until the group has been killed.
  for (;;) {
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) {
      const int error = errno;
      end_group(child);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return fail("cannot learn how it ended: " + reason(error));
    }
    if (info.si_pid == child) {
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
  // Whatever the child left running ends with it; a child still running ends here.
  end_group(child);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  drain_rest(out->read.get(), printed);
  drain_rest(err->read.get(), errors);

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
