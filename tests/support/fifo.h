#pragma once
// A FIFO in the file system, for paths that are not regular files. Opening one for
// reading waits for a writer; a call that does that is run here on a thread of its own
// and, should it not return within a generous deadline, released by opening the write
// end, so that a hang shows as a failed test instead of a stuck one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

namespace lumirel::testing_support {

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `call`, which opens `path`; the result, or nothing when it was still waiting after
// `deadline` (it is then released through `path`, when that is a FIFO, and its late
// result dropped).
template <class Call>
auto returns_within(const std::filesystem::path& path, Call call,
                    std::chrono::seconds deadline = std::chrono::seconds(20)) -> std::optional<decltype(call())> {
  auto result = std::async(std::launch::async, std::move(call));
  if (result.wait_for(deadline) == std::future_status::ready) return result.get();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  result.wait();
  return std::nullopt;
}

}  // namespace lumirel::testing_support
