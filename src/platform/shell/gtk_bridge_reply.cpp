/*
 * Delivers a bridge call's answer back to the page through a kept WebKit reply, doing all WebKit
 * work on the UI thread. BridgeReplySink posts its first answer to that thread, or an error from
 * its destructor if none came. There a still_shown closure checks that the EventHub still shows
 * the document captured at construction. A resolved answer also needs a JavaScript context:
 * AnswerContexts passes the weakly remembered one of the latest message, else probes the page for
 * one. Rejections need no context and go out as error messages at once.
 */
#include "platform/shell/gtk_bridge_reply.h"

#include "platform/shell/callback_edge.h"
#include "platform/shell/gtk_objects.h"
#include "platform/shell/ui_thread.h"

namespace lumirel::shell {
namespace {

// Answered by the page's web process; WebKit makes the answer's value in the context it
// holds then (making one where it holds none). In the shell's own script world, so it
// sees nothing of the page.
constexpr const char* kProbeScript = "null";

// Heap-allocated for each probe and deleted by on_probe_answered; the weak pointer keeps a pending
// probe from holding AnswerContexts alive.
struct Probe {
  std::weak_ptr<AnswerContexts> contexts;
  std::function<void(JSCContext*)> use;
};

// The answer goes back as a JavaScript string built in `context`; our references to the value and
// bytes are dropped right after returning it.
void send_value(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& answer_json) {
  GBytes* bytes = g_bytes_new(answer_json.data(), answer_json.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
}

}  // namespace

AnswerContexts::AnswerContexts(WebKitWebView* view) {
  g_weak_ref_init(&view_, view);
  g_weak_ref_init(&latest_, nullptr);
}

AnswerContexts::~AnswerContexts() {
  g_weak_ref_clear(&latest_);
  g_weak_ref_clear(&view_);
}

void AnswerContexts::seen(JSCContext* context) { g_weak_ref_set(&latest_, context); }

void AnswerContexts::with_context(std::function<void(JSCContext*)> use) {
  // A reference for this turn only: WebKit's own stays, and stays the last.
  if (GPtr<JSCContext> context{JSC_CONTEXT(g_weak_ref_get(&latest_))}) {
    use(context.get());
    return;
  }
  GPtr<WebKitWebView> view{WEBKIT_WEB_VIEW(g_weak_ref_get(&view_))};
  if (!view) return;
  auto* probe = new Probe{weak_from_this(), std::move(use)};
  webkit_web_view_evaluate_javascript(view.get(), kProbeScript, -1, kShellWorld, nullptr, nullptr,
                                      &AnswerContexts::on_probe_answered, probe);
}

void AnswerContexts::on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  // Taking ownership first deletes the Probe on every path, early returns included.
  const std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  at_callback_edge("An answer's script context", [&] {
    GError* error = nullptr;
    GPtr<JSCValue> value{webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)};
    // Failed: the page's process ended, or the view went; the call's document is gone
    // with it.
    if (error) g_error_free(error);
    // Without a value `use` never runs, so this path sends no answer.
    if (!value) return;
    JSCContext* context = jsc_value_get_context(value.get());
    // Remembering the context lets the next answer skip the probe while WebKit still holds it.
    if (auto contexts = probe->contexts.lock()) contexts->seen(context);
    probe->use(context);
  });
}

BridgeReplySink::BridgeReplySink(WebKitScriptMessageReply* reply, std::shared_ptr<AnswerContexts> contexts,
                                 std::weak_ptr<EventHub> events)
    : reply_(std::make_shared<HeldReply>(reply)), contexts_(std::move(contexts)), events_(std::move(events)) {
  // With the hub already gone, document_ stays 0, and still_shown fails anyway because the lock
  // fails.
  if (auto hub = events_.lock()) document_ = hub->document();
}

// `unanswered` is true only when neither resolve nor reject ran first, since both set answered_.
BridgeReplySink::~BridgeReplySink() {
  // The last references go on the UI thread.
  post_to_ui_thread([reply = std::move(reply_), contexts = std::move(contexts_), still_shown = still_shown(),
                     unanswered = !answered_.exchange(true)] {
    if (unanswered && still_shown())
      webkit_script_message_reply_return_error_message(reply->get(), std::string(kBridgeUnansweredText).c_str());
  });
}

void BridgeReplySink::resolve(std::string answer_json) {
  // Whichever of resolve, reject or the destructor swaps first wins; after resolve, a reject finds
  // true and returns.
  if (answered_.exchange(true)) return;
  post_to_ui_thread([reply = reply_, contexts = contexts_, still_shown = still_shown(),
                     answer = std::move(answer_json)]() mutable {
    // Checked again inside the callback, since another document may be shown while the probe runs.
    if (!still_shown()) return;
    contexts->with_context([reply = std::move(reply), still_shown = std::move(still_shown),
                            answer = std::move(answer)](JSCContext* context) {
      if (still_shown()) send_value(context, reply->get(), answer);
    });
  });
}

void BridgeReplySink::reject(std::string failure_text) {
  if (answered_.exchange(true)) return;
  post_to_ui_thread([reply = reply_, still_shown = still_shown(), text = std::move(failure_text)] {
    if (still_shown()) webkit_script_message_reply_return_error_message(reply->get(), text.c_str());
  });
}

// The closure copies the weak hub and document id, so it stays usable after the sink is gone.
std::function<bool()> BridgeReplySink::still_shown() const {
  return [events = events_, document = document_] {
    auto hub = events.lock();
    return hub && hub->document() == document;
  };
}

}  // namespace lumirel::shell
