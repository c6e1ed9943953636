/*
 * Finds the running program's path through /proc/self/exe and replaces the process with a program
 * through execv. The path reader retries readlink with a doubled buffer until the result fits, and
 * refuses a link marked " (deleted)".
 */
#include "platform/updater/own_executable.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace lumirel {

Result<std::filesystem::path> read_own_executable_path() {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
    // readlink adds no terminator and cuts silently, so a result filling the buffer may be cut:
    // 256 bytes into 256 means reading again into 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(n));
      if (path.ends_with(" (deleted)")) return fail("the running program's file has been replaced or removed");
      return std::filesystem::path(path);
    }
    buffer.resize(buffer.size() * 2);  // the link may have been cut short: read it again, longer
  }
}

Result<void> restart_executable(const std::filesystem::path& path, const std::vector<std::string>& arguments) {
  std::string program = path.string();
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv{program.data()};
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail("cannot start " + program + ": " + std::strerror(errno));
}

}  // namespace lumirel
