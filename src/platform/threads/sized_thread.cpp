/*
 * Runs a body synchronously on a pthread with a chosen stack size. The name and body reach
 * thread_main in a Start on the caller's stack, which stays valid because run_on_sized_thread
 * joins before returning.
 */
#include "platform/threads/sized_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "common/log.h"
#include "platform/threads/thread.h"

namespace lumirel {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) noexcept {
  auto* start = static_cast<Start*>(arg);
  set_current_thread_name(start->name);
  try {
    start->body();
  } catch (const std::exception& e) {
    log::err("[" + start->name + "] unhandled: " + e.what());
  } catch (...) {
    log::err("[" + start->name + "] unhandled: unknown failure");
  }
  return nullptr;
}

}  // namespace

Result<void> run_on_sized_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return fail(std::strerror(e));
  // A stack size the system rejects leaves its code in e, so pthread_create is skipped while attr
  // is still destroyed.
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  Start start{name, std::move(body)};
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, &thread_main, &start);
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  pthread_join(thread, nullptr);
  return ok();
}

}  // namespace lumirel
