#include "platform/shell/leftover_children.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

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
    if (number == 3) status.state = field.empty() ? '?' : field[0];
    if (number == 4) status.parent = static_cast<pid_t>(std::stol(field));
    if (number == 22) {
      status.start_time = std::stoull(field);
      return status;
    }
  }
  return std::nullopt;
}

bool still_runs(const HelperProcess& helper) {
  std::optional<ProcessStatus> status;
  try {
    status = read_status(helper.pid);
  } catch (...) {
    return false;
  }
  return status && status->start_time == helper.start_time && status->state != 'Z' && status->state != 'X';
}

std::vector<HelperProcess> read_recorded(const std::string& path) {
  std::vector<HelperProcess> helpers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    HelperProcess helper;
    const char* end = line.data() + line.size();
    auto [after_pid, pid_error] = std::from_chars(line.data(), end, helper.pid);
    if (pid_error != std::errc() || after_pid == end || *after_pid != ' ' || helper.pid <= 0) continue;
    auto [after_time, time_error] = std::from_chars(after_pid + 1, end, helper.start_time);
    if (time_error != std::errc() || after_time != end) continue;
    helpers.push_back(helper);
  }
  return helpers;
}

}  // namespace

bool wait_for_leftover_children(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) continue;
    if (ended < 0) {
      if (errno == EINTR) continue;
      return errno == ECHILD;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::vector<HelperProcess> running_children(pid_t parent, const std::string& name_prefix) {
  std::vector<HelperProcess> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    std::optional<ProcessStatus> status;
    try {
      status = read_status(pid);
    } catch (...) {
      continue;  // a process that ended while it was read
    }
    if (status && status->parent == parent && status->name.starts_with(name_prefix) && status->state != 'Z' &&
        status->state != 'X')
      children.push_back({pid, status->start_time});
  }
  ::closedir(proc);
  return children;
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
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all_ended = true;
  bool waited = false;
  while (true) {
    std::erase_if(helpers, [](const HelperProcess& helper) { return !still_runs(helper); });
    if (helpers.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      all_ended = false;
      break;
    }
    if (!std::exchange(waited, true) && on_wait) on_wait();
    std::this_thread::sleep_for(kPollInterval);
  }
  std::remove(path.c_str());
  return all_ended;
}

}  // namespace lumirel::shell
