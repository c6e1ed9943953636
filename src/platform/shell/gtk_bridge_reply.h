#pragma once
// The answer of one page call through WebKit's message handler with reply.
//
// WebKit makes the value of every message in a JavaScript context of its own, which it
// drops once it has gone unused for a while (10 s in WebKitGTK 2.50) and makes anew at
// its next use; it makes every reply value it sends itself in the context it holds at
// that moment. A reference of ours to a message's context, kept while the call is open,
// makes our release the one that ends that context and its JavaScriptCore VM, outside
// WebKit's order: the AddressSanitizer build then stops in JSC::VM::~VM, the normal build
// ends a few analyses later in "pas panic: deallocation did fail". So an open call keeps
// only its reply, which WebKit lets us keep (a reference to it, answered later), and its
// answer is made in the context that WebKit holds when it is sent: the one the latest
// message came in, known through a weak reference, or, where WebKit has dropped that
// one, the one WebKit makes for the result of a small script of the shell. Our
// references to a context never outlive the main-loop turn that took them, so WebKit's
// own release is always the last.
//
// Everything of WebKit's here is touched on the UI thread only; the sink's answers and
// its end may come from any thread and are posted there.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/event_hub.h"
#include "platform/shell/invocation.h"

namespace lumirel::shell {

// WebKit's context of the moment, for answers. UI thread only.
class AnswerContexts : public std::enable_shared_from_this<AnswerContexts> {
 public:
  explicit AnswerContexts(WebKitWebView* view);
  ~AnswerContexts();
  AnswerContexts(const AnswerContexts&) = delete;
  AnswerContexts& operator=(const AnswerContexts&) = delete;

  // A message of the page came in `context`.
  void seen(JSCContext* context);
  // Runs `use` with the context that WebKit holds now: at once while it still holds the
  // one of the latest message, else once it has made one for the answer of a small
  // script in the page; not at all where the page has gone first. `use` must not keep
  // the context.
  void with_context(std::function<void(JSCContext*)> use);

 private:
  static void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data);

  GWeakRef view_;
  GWeakRef latest_;
};

// One call's reply, referenced until its sink and every answer under way are gone; the
// last reference is released on the UI thread.
class HeldReply {
 public:
  explicit HeldReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ~HeldReply() { webkit_script_message_reply_unref(reply_); }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  WebKitScriptMessageReply* get() const { return reply_; }

 private:
  WebKitScriptMessageReply* reply_;
};

// The text of a call whose sink went without an answer (the window failed to route it).
inline constexpr std::string_view kBridgeUnansweredText = "The call ended without an answer";

// Answers go to the document that asked: once another one is shown (a reload after a
// crash), a late answer is dropped, and WebKit answers the dropped reply itself. The
// first answer counts; a sink that goes without one rejects the call.
class BridgeReplySink final : public ReplySink {
 public:
  // UI thread.
  BridgeReplySink(WebKitScriptMessageReply* reply, std::shared_ptr<AnswerContexts> contexts,
                  std::weak_ptr<EventHub> events);
  // Any thread, as the two answers.
  ~BridgeReplySink() override;
  void resolve(std::string answer_json) override;
  void reject(std::string failure_text) override;

 private:
  std::function<bool()> still_shown() const;

  std::atomic<bool> answered_{false};
  std::shared_ptr<HeldReply> reply_;
  std::shared_ptr<AnswerContexts> contexts_;
  std::weak_ptr<EventHub> events_;
  std::uint64_t document_ = 0;
};

}  // namespace lumirel::shell
