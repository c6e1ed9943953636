#pragma once
// Calls the commands the way the shell does: through handle_invoke with a reply whose
// answer a test can wait for, and the application state registered as managed state.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_state.h"
#include "main/command_environment.h"
#include "platform/shell/invocation.h"
#include "platform/shell/managed_state.h"

namespace lumirel::testing_support {

// What the dispatcher answered a lost call with: the reply's safety net.
inline constexpr std::string_view kUnanswered = "the call was never answered";

struct Answer {
  bool ok = false;
  std::string text;  // the answer's JSON, or the failure text
  bool operator==(const Answer&) const = default;
};
Answer resolved(std::string json);
Answer rejected(std::string text);
std::ostream& operator<<(std::ostream& os, const Answer& a);

// The answer of one call, and how many times the sink was asked to answer.
class AnswerBox : public shell::ReplySink {
 public:
  void resolve(std::string answer_json) override;
  void reject(std::string failure_text) override;
  // The answer, once given within `timeout`.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  std::optional<Answer> answer() const;
  int answers() const;

 private:
  void give(Answer a);
  mutable std::mutex mutex_;
  mutable std::condition_variable given_;
  std::optional<Answer> answer_;
  int answers_ = 0;
};

class CommandCaller {
 public:
  explicit CommandCaller(CommandEnvironment& env);

  AppState& state() { return *state_; }
  shell::ManagedState& managed() { return managed_; }

  // handle_invoke's own answer (false: not one of the twenty) and the call's box.
  struct Invoked {
    bool known = false;
    std::shared_ptr<AnswerBox> box;
  };
  Invoked invoke(std::string command, std::string args_json = "{}");
  // Invokes and waits for the answer; a name the dispatcher does not know, or no answer
  // within 60 s, records a test failure.
  Answer call(std::string command, std::string args_json = "{}");

 private:
  CommandEnvironment& env_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  shell::ManagedState managed_;
};

}  // namespace lumirel::testing_support
