#pragma once
// The commands' runtime on plain threads: every command body runs on a thread of its
// own (`spawn_task`), and work for the blocking pool runs on a further thread whose
// end the caller awaits (`run_blocking`). A job that throws ends abnormally; the
// awaiting side gets "Task: " and a description instead of the exception.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "common/result.h"
#include "platform/threads/thread.h"

namespace lumirel {

namespace detail {
std::string describe_failed_job(const std::string& job, std::exception_ptr error);
}

// Runs `job` on its own thread and waits for it. An exception escaping the job becomes
// the failure "Task: <description>"; the job's own failures pass through unchanged.
template <class T>
Result<T> run_blocking(std::string job_name, std::function<Result<T>()> job) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  auto thread = spawn_thread(job_name, [promise, job = std::move(job), job_name]() {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_value(fail("Task: " + detail::describe_failed_job(job_name, std::current_exception())));
    }
  });
  if (!thread.ok()) return fail("Task: job " + job_name + " could not start: " + thread.error());
  Result<T> result = future.get();
  thread->join();
  return result;
}

// Starts a command body on its own thread; the future carries its answer.
template <class F>
auto spawn_task(std::string name, F body) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(body));
  auto future = task->get_future();
  auto thread = spawn_thread(std::move(name), [task] { (*task)(); });
  if (!thread.ok()) {
    std::promise<R> failed;
    failed.set_exception(std::make_exception_ptr(std::runtime_error(thread.error())));
    return failed.get_future();
  }
  return future;  // the handle detaches on drop; the future tells when it ends
}

}  // namespace lumirel
