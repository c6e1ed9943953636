#pragma once
// One call of the page as the shell hands it to the program's command handler: the
// command name, the argument object exactly as the page wrote it, and a reply that
// answers the call once. Nothing here knows GTK or WebKit, so the command layer is
// tested without a display.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/managed_state.h"

namespace lumirel::shell {

// Where an answer goes: the web view's bridge (which hops to the GTK main thread) or
// a test's recorder. A Reply calls exactly one of the two, exactly once.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string answer_json) = 0;
  virtual void reject(std::string failure_text) = 0;
};

// Answers one page call, from any thread. Copies share one answer: the first resolve or
// reject wins and every later one is ignored, so the shell can keep a copy to answer a
// call that the handler refused. When the last copy goes without an answer, the call is
// rejected with `unanswered_text`: a page call never stays open because a task was lost.
class Reply {
 public:
  Reply(std::shared_ptr<ReplySink> sink, std::string unanswered_text)
      : state_(std::make_shared<State>(std::move(sink), std::move(unanswered_text))) {}

  // `answer_json` is the answer's JSON text ("null" for a command with nothing to report).
  void resolve(std::string answer_json) const {
    if (!state_->answered.exchange(true)) state_->sink->resolve(std::move(answer_json));
  }
  void reject(std::string failure_text) const {
    if (!state_->answered.exchange(true)) state_->sink->reject(std::move(failure_text));
  }
  bool answered() const noexcept { return state_->answered.load(); }

 private:
  struct State {
    State(std::shared_ptr<ReplySink> s, std::string text) : sink(std::move(s)), unanswered_text(std::move(text)) {}
    ~State() {
      if (!answered.exchange(true)) sink->reject(std::move(unanswered_text));
    }
    std::shared_ptr<ReplySink> sink;
    std::string unanswered_text;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;    // the name as the page sent it, unchanged
  std::string args_json;  // the argument object's JSON text as the page sent it
  Reply reply;
  ManagedState* state = nullptr;  // the application's managed values; never null from the shell
};

// Called on the UI thread, one call at a time, for every page call whose name does not
// begin with "plugin:". Returns whether it knew the name; for a name it did not know the
// shell rejects the call with its not-found text.
using CommandHandler = std::function<bool(Invocation)>;

}  // namespace lumirel::shell
