#include "platform/shell/leftover_children.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "common/whole_number.h"

namespace lumirel::shell {
namespace {

// A child that writes its data and ends takes milliseconds to a few seconds.
constexpr std::chrono::milliseconds kPollInterval{10};

struct ProcessStatus {
  std::string name;
  char state = '?';
  pid_t parent = 0;
  unsigned long long start_time = 0;
};

// None for a process that is gone or a line that does not read as /proc's.
std::optional<ProcessStatus> read_status(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name stands in parentheses and may itself hold spaces and parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStatus status;
  status.name = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Fields from the third on: state, parent, ..., start time (the 22nd).
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3) status.state = field[0];
    if (number == 4) {
      const auto parent = parse_whole_number<pid_t>(field);
      if (!parent) return std::nullopt;
      status.parent = *parent;
    }
    if (number == 22) {
      const auto start_time = parse_whole_number<unsigned long long>(field);
      if (!start_time) return std::nullopt;
      status.start_time = *start_time;
      return status;
    }
  }
  return std::nullopt;
}

bool has_ended(const ProcessStatus& status) { return status.state == 'Z' || status.state == 'X'; }

bool still_runs(const HelperProcess& helper) {
  std::optional<ProcessStatus> status = read_status(helper.pid);
  return status && status->start_time == helper.start_time && !has_ended(*status);
}

// Polls `done` until it holds or `limit` has passed; `on_wait` is called before the first
// pause. True when `done` held.
bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& done,
                const std::function<void()>& on_wait = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (bool waited = false;; waited = true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!waited && on_wait) on_wait();
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::vector<HelperProcess> read_recorded(const std::string& path) {
  std::vector<HelperProcess> helpers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // "pid start-time", nothing else.
    const std::string_view text(line);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) continue;
    const auto pid = parse_whole_number<pid_t>(text.substr(0, space));
    const auto start_time = parse_whole_number<unsigned long long>(text.substr(space + 1));
    if (pid && *pid > 0 && start_time) helpers.push_back({*pid, *start_time});
  }
  return helpers;
}

std::vector<HelperProcess> children_named(pid_t parent, const std::string& name_prefix, bool with_ended) {
  std::vector<HelperProcess> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = parse_whole_number<pid_t>(entry->d_name);
    if (!pid) continue;
    const std::optional<ProcessStatus> status = read_status(*pid);
    if (status && status->parent == parent && status->name.starts_with(name_prefix) &&
        (with_ended || !has_ended(*status)))
      children.push_back({*pid, status->start_time});
  }
  ::closedir(proc);
  return children;
}

}  // namespace

bool wait_for_leftover_children(const std::string& name_prefix, std::chrono::milliseconds limit) {
  // Ended ones too: a helper that ended before this image ran is a zombie to reap. The
  // list is read once; this image starts no children before the wait is over.
  std::vector<HelperProcess> helpers = children_named(::getpid(), name_prefix, true);
  return poll_until(limit, [&] {
    std::erase_if(helpers, [](const HelperProcess& helper) {
      pid_t ended = 0;
      while ((ended = ::waitpid(helper.pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
      }
      return ended != 0;  // reaped, or no child of ours any more
    });
    return helpers.empty();
  });
}

std::vector<HelperProcess> running_children(pid_t parent, const std::string& name_prefix) {
  return children_named(parent, name_prefix, false);
}

void record_helpers(const std::string& path, const std::vector<HelperProcess>& helpers) {
  if (helpers.empty()) {
    std::remove(path.c_str());
    return;
  }
  // Written beside and renamed over, so that a start never reads half a list.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    for (const HelperProcess& helper : helpers) out << helper.pid << ' ' << helper.start_time << '\n';
    if (!out.flush()) {
      std::remove(partial.c_str());
      return;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) std::remove(partial.c_str());
}

bool wait_for_recorded_helpers(const std::string& path, std::chrono::milliseconds limit,
                               const std::function<void()>& on_wait) {
  std::vector<HelperProcess> helpers = read_recorded(path);
  const bool all_ended = poll_until(
      limit,
      [&] {
        std::erase_if(helpers, [](const HelperProcess& helper) { return !still_runs(helper); });
        return helpers.empty();
      },
      on_wait);
  std::remove(path.c_str());
  return all_ended;
}

}  // namespace lumirel::shell
