#include "platform/shell/gtk_page_close.h"

#include <memory>

#include "platform/shell/callback_edge.h"
#include "platform/shell/gtk_objects.h"

namespace lumirel::shell {
namespace {

constexpr char kPageClosingScript[] = "window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false}))";

// One close under way, shared by the page's answer and the wait: the first of the two
// closes the window and ends the other; each holds its own share.
struct PageClose {
  std::function<void(bool)> close;
  guint timer = 0;

  void finish(bool answered) {
    if (!close) return;
    if (timer != 0) g_source_remove(timer);  // drops the wait's share
    timer = 0;
    auto now = std::move(close);
    close = nullptr;
    now(answered);
  }
};
using Shared = std::shared_ptr<PageClose>;

void on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Shared> close(static_cast<Shared*>(data));
  at_callback_edge("The page's close", [&] {
    // A crashed or gone page answers with an error: the window closes all the same.
    GError* error = nullptr;
    GPtr<JSCValue> value{webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)};
    if (error) g_error_free(error);
    (*close)->finish(true);
  });
}

gboolean on_wait_over(gpointer data) {
  at_callback_edge("The page's close", [&] {
    PageClose& close = **static_cast<Shared*>(data);
    close.timer = 0;  // this source ends as it returns
    close.finish(false);
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

void tell_page_closing(WebKitWebView* view, std::chrono::milliseconds wait, std::function<void(bool answered)> close) {
  auto shared = std::make_shared<PageClose>(PageClose{std::move(close)});
  shared->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), &on_wait_over,
                                     new Shared(shared), [](gpointer p) { delete static_cast<Shared*>(p); });
  webkit_web_view_evaluate_javascript(view, kPageClosingScript, -1, nullptr, nullptr, nullptr, &on_page_answered,
                                      new Shared(shared));
}

}  // namespace lumirel::shell
