#include "platform/shell/gtk_crash_reload.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "platform/shell/callback_edge.h"
#include "platform/shell/gtk_objects.h"
#include "platform/shell/ui_thread.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view tag = "[Shell]";
// Resolves once the document shown has been painted: the second animation frame after
// the call starts only when the first one's picture is done.
constexpr std::string_view kPaintedBody =
    "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
constexpr const char* kReloadShownLine = " The reloaded page is painted; showing it";

// A wait for the reload after crash number `crash` to be painted.
struct PaintWait {
  PageCrashReload* reload;
  std::uint64_t crash;
};

// A step of the wait for the reload after crash number `crash`, due later.
struct LaterStep {
  PageCrashReload* reload;
  std::uint64_t crash;
  ReloadWait::Step step;
};

}  // namespace

PageCrashReload::PageCrashReload(WebKitWebView* view, GtkOverlay* overlay, Hooks hooks)
    : view_(view), hooks_(std::move(hooks)) {
  for (auto [label, text] : {std::pair{&reload_text_, kPageReloadingText}, std::pair{&crash_text_, kPageCrashedText}}) {
    *label = gtk_label_new(text);
    gtk_label_set_justify(GTK_LABEL(*label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(*label), TRUE);
    gtk_widget_set_halign(*label, GTK_ALIGN_FILL);
    gtk_widget_set_valign(*label, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(*label, TRUE);
    gtk_overlay_add_overlay(overlay, *label);
  }
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&PageCrashReload::on_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&PageCrashReload::on_load_changed), this);
}

void PageCrashReload::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  at_callback_edge("The crash of the page", [&] { static_cast<PageCrashReload*>(self)->crashed(reason); });
}

void PageCrashReload::crashed(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window_gone_) return;
  // The page is gone with its process: its subscriptions, channels (a running download
  // stops) and unanswered calls end now, not only when the next document comes.
  hooks_.end_page();
  const auto pause = reloads_.on_crash(CrashReloads::Clock::now());
  const std::string what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? " The page's web process exceeded its memory limit"
                               : " The page's web process crashed";
  const std::uint64_t crash = ++crashes_;
  reload_pending_ = pause.has_value();
  if (pause) reload_wait_.begin(crash);
  // What the dead page started must not sound on behind the reload or the text: the
  // program stops it, and the reload waits for that.
  hooks_.stop_playback([this, crash] {
    post_to_ui_thread([this, crash] { on_step(crash, ReloadWait::Step::playback_stopped); });
  });
  if (!pause) {
    log::err(std::string(tag) + what + " again; it is not reloaded any more");
    show_crash_text();
    return;
  }
  // The view would go on showing the dead page's last picture, which answers nothing,
  // for the whole pause. It stays mapped, only drawn transparent (the backdrop and the
  // reload's text show), so that WebKit paints the reloaded page as in a shown window.
  gtk_widget_set_opacity(GTK_WIDGET(view_), 0.0);
  gtk_widget_show(reload_text_);
  log::err(std::string(tag) + what + "; reloading the page");
  // Reload from the main loop once the pause is over (the view long done with the ended
  // process) and the playback stopped.
  step_after(*pause, crash, ReloadWait::Step::pause_over);
  step_after(kLostPageStopWait, crash, ReloadWait::Step::stop_wait_over);
}

void PageCrashReload::step_after(std::chrono::milliseconds delay, std::uint64_t crash, ReloadWait::Step step) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      +[](gpointer p) -> gboolean {
        const auto* later = static_cast<LaterStep*>(p);
        at_callback_edge("The reload of the page", [&] { later->reload->on_step(later->crash, later->step); });
        return G_SOURCE_REMOVE;
      },
      new LaterStep{this, crash, step}, +[](gpointer p) { delete static_cast<LaterStep*>(p); });
}

void PageCrashReload::on_step(std::uint64_t crash, ReloadWait::Step step) {
  if (window_gone_ || !reload_wait_.on(crash, step)) return;
  if (step == ReloadWait::Step::stop_wait_over)
    log::err(std::string(tag) + " The ended page's playback did not stop in time; reloading the page all the same");
  hooks_.load_page();
}

void PageCrashReload::show_crash_text() {
  gtk_widget_hide(GTK_WIDGET(view_));
  gtk_widget_hide(reload_text_);
  gtk_widget_show(crash_text_);
}

void PageCrashReload::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  at_callback_edge("The reload of the page", [&] {
    auto* reload = static_cast<PageCrashReload*>(self);
    if (event == WEBKIT_LOAD_FINISHED && reload->reload_pending_) reload->show_page_once_painted();
  });
}

// The reloaded page is loaded; the view shows it again once it has been painted, so the
// listener never sees a half-drawn or blank view in its place.
void PageCrashReload::show_page_once_painted() {
  auto wait = std::make_unique<PaintWait>(PaintWait{this, crashes_});
  webkit_web_view_call_async_javascript_function(view_, kPaintedBody.data(), static_cast<gssize>(kPaintedBody.size()),
                                                 nullptr, kShellWorld, nullptr, nullptr, &PageCrashReload::on_painted,
                                                 wait.release());
}

void PageCrashReload::on_painted(GObject* view, GAsyncResult* result, gpointer wait) {
  const std::unique_ptr<PaintWait> which(static_cast<PaintWait*>(wait));
  at_callback_edge("The reload of the page", [&] {
    GError* error = nullptr;
    GPtr<JSCValue> value{
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)};
    // Failed: the page's process ended again (its crash has its own reload), or the
    // window went.
    if (error) {
      g_error_free(error);
      return;
    }
    PageCrashReload* reload = which->reload;
    if (reload->window_gone_ || !reload->reload_pending_ || reload->crashes_ != which->crash) return;
    reload->reload_pending_ = false;
    gtk_widget_hide(reload->reload_text_);
    gtk_widget_set_opacity(GTK_WIDGET(reload->view_), 1.0);
    log::out(std::string(tag) + kReloadShownLine);
  });
}

}  // namespace lumirel::shell
