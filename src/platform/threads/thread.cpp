/*
 * Implements ThreadHandle and spawn_thread. Each spawned body shares a Done block with its handle
 * and sets finished under that block's mutex after the catch-all. This lets join_for wait with a
 * timeout before joining, and lets finished() answer without blocking. A handle that is replaced
 * or dropped detaches its running thread.
 */
#include "platform/threads/thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "common/log.h"

namespace lumirel {

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate, so a still-running thread
    // is detached first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    done_ = std::move(other.done_);
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (thread_.joinable()) thread_.detach();
}

void ThreadHandle::join() {
  if (thread_.joinable()) thread_.join();
}

bool ThreadHandle::join_for(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  if (done_) {
    std::unique_lock lock(done_->mutex);
    if (!done_->cv.wait_for(lock, timeout, [&] { return done_->finished; })) return false;
  }
  thread_.join();
  return true;
}

bool ThreadHandle::finished() const {
  // Without a Done block, finished only means no thread is attached.
  if (!done_) return !thread_.joinable();
  std::lock_guard lock(done_->mutex);
  return done_->finished;
}

void ThreadHandle::detach() {
  if (thread_.joinable()) thread_.detach();
}

void set_current_thread_name(const std::string& name) {
  // A 20-byte name keeps its first 15 bytes, since pthread names are limited to 16 bytes including
  // the NUL.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

Result<ThreadHandle> spawn_thread(std::string name, std::function<void()> body) {
  ThreadHandle handle;
  handle.done_ = std::make_shared<ThreadHandle::Done>();
  try {
    handle.thread_ = std::thread([name, body = std::move(body), done = handle.done_]() noexcept {
      set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        log::err("[" + name + "] unhandled: " + e.what());
      } catch (...) {
        log::err("[" + name + "] unhandled: unknown failure");
      }
      std::lock_guard lock(done->mutex);
      done->finished = true;
      done->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return handle;
}

}  // namespace lumirel
