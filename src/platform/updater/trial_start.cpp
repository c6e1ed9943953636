#include "platform/updater/trial_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
// How often the end of a child whose output has closed is looked for.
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

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Reads what arrives on `fd` into `into`, up to the cap; false once the pipe has closed.
bool drain(int fd, std::string& into) {
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = kOutputCap - std::min(kOutputCap, into.size());
  into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  return true;
}

std::string milliseconds(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

}  // namespace

Result<void> try_start_release(int fd, std::string_view program_name, const SemanticVersion& offered,
                               std::chrono::milliseconds limit) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  // The calling thread may block signals and the program ignore some (SIGPIPE); the
  // child starts as a program started from a shell would.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The file has no name yet; the child reaches it through its own copy of `fd`.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string name(program_name);
  std::string switch_text(kPrintVersionSwitch);
  std::vector<char*> argv{name.data(), switch_text.data(), nullptr};
  std::vector<std::string> environment = trial_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                    envp.data());
  out->write = FileDescriptor();
  err->write = FileDescriptor();
  if (spawned != 0) return fail("it cannot be started: " + reason(spawned));

  const auto deadline = Clock::now() + limit;
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60'000)));
  };
  std::string printed, errors;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out->read.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err->read.get(), POLLIN, 0};
    const int wait = left_ms();
    if (wait == 0) break;
    const int ready = ::poll(fds, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out->read.get()) out_open = drain(fds[i].fd, printed);
      if (fds[i].fd == err->read.get()) err_open = drain(fds[i].fd, errors);
    }
  }

  // Its output has closed, or the time is up: the child has ended or is about to.
  int status = 0;
  bool ended = false;
  for (;;) {
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child) {
      ended = true;
      break;
    }
    if (reaped < 0 && errno != EINTR) return fail("cannot learn how it ended: " + reason(errno));
    if (left_ms() == 0) break;
    ::poll(nullptr, 0, kReapPollMs);
  }

  while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ' || errors.back() == '\r'))
    errors.pop_back();
  const std::string said = errors.empty() ? "" : ": " + printable_text(errors);
  if (!ended) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("it did not end within " + milliseconds(limit) + said);
  }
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
