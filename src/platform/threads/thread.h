#pragma once
// Threads of the system: every body runs behind a catch-all (an exception escaping a
// thread would end the process), and dropping a handle detaches, never destroys a
// joinable thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/result.h"

namespace lumirel {

class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&&) noexcept = default;
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  ~ThreadHandle();  // detaches

  bool joinable() const noexcept { return thread_.joinable(); }
  // Waits for the thread to end. Must not be called from the thread itself.
  void join();
  // Waits up to `timeout` of real time; joins and returns true when the body ended.
  bool join_for(std::chrono::milliseconds timeout);
  // True once the body has returned (or thrown).
  bool finished() const;
  void detach();

 private:
  friend Result<ThreadHandle> spawn_thread(std::string name, std::function<void()> body);
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  std::thread thread_;
  std::shared_ptr<Done> done_;
};

// Starts `body` on a new thread named `name` (Linux keeps the first 15 bytes).
// Anything the body throws is caught and printed as "[<name>] unhandled: <what>" on
// standard error. Fails with the system's reason when no thread can be started.
Result<ThreadHandle> spawn_thread(std::string name, std::function<void()> body);

// Names the calling thread (truncated to Linux's 15 bytes).
void set_current_thread_name(const std::string& name);

}  // namespace lumirel
