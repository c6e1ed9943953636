#include "platform/shell/leftover_children.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace lumirel::shell {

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
    // A child that writes its data and ends takes milliseconds to a few seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lumirel::shell
