/*
 * Lets tests call commands through handle_invoke. Each invoke builds a Reply around a new
 * AnswerBox and the caller's managed state, and call then blocks on that box for up to 60 s.
 * AnswerBox keeps the first answer and counts every answer under one mutex, so a test can detect a
 * command that answers twice.
 */
#include "support/command_caller.h"

#include <gtest/gtest.h>

#include <ostream>

#include "main/dispatcher.h"

namespace lumirel::testing_support {

Answer resolved(std::string json) { return Answer{true, std::move(json)}; }
Answer rejected(std::string text) { return Answer{false, std::move(text)}; }

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "error ") << a.text;
}

void AnswerBox::resolve(std::string answer_json) { give(resolved(std::move(answer_json))); }
void AnswerBox::reject(std::string failure_text) { give(rejected(std::move(failure_text))); }

void AnswerBox::give(Answer a) {
  {
    std::lock_guard lock(mutex_);
    ++answers_;
    // Only the first answer is kept; later resolve or reject calls only raise the count.
    if (!answer_) answer_ = std::move(a);
  }
  // The notify comes after the lock is released, so a woken waiter does not block on the mutex.
  given_.notify_all();
}

std::optional<Answer> AnswerBox::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Whatever is held at the timeout is returned, which is an empty optional if nothing was given.
  given_.wait_for(lock, timeout, [&] { return answer_.has_value(); });
  return answer_;
}

std::optional<Answer> AnswerBox::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

int AnswerBox::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

CommandCaller::CommandCaller(CommandEnvironment& env) : env_(env) {
  // Registers the shared state under this type-name string; the test fails if registration fails.
  EXPECT_TRUE(managed_.manage(state_, "orvanta_lumirel::AppState").ok());
}

CommandCaller::Invoked CommandCaller::invoke(std::string command, std::string args_json) {
  auto box = std::make_shared<AnswerBox>();
  shell::Invocation invocation{std::move(command), std::move(args_json),
                               shell::Reply(box, std::string(kUnanswered)), &managed_};
  bool known = handle_invoke(std::move(invocation), env_);
  return Invoked{known, std::move(box)};
}

Answer CommandCaller::call(std::string command, std::string args_json) {
  // The name is copied before the command is moved into invoke, so the failure messages can still
  // use it.
  std::string name = command;
  Invoked invoked = invoke(std::move(command), std::move(args_json));
  EXPECT_TRUE(invoked.known) << name;
  std::optional<Answer> a = invoked.box->wait();
  EXPECT_TRUE(a.has_value()) << name << " did not answer within 60 s";
  return a.value_or(rejected("no answer"));
}

}  // namespace lumirel::testing_support
