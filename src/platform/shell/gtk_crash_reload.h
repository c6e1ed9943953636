#pragma once
// What the window does when its page's web process ends unasked (crash_reloads.h has the
// rules): the page's calls end and what it played stops at once; during the pause the
// view, kept mapped so that WebKit paints the reloaded page as in a shown window, is drawn
// transparent under "Die Seite ist abgestürzt und wird neu geladen …"; the page is loaded
// again once the pause is over and the playback has stopped (or its stop has taken too
// long), and shown once the reloaded page has been painted. Once reloading has given up,
// a plain text stands in the page's place for good.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/shell/crash_reloads.h"

namespace lumirel::shell {

class PageCrashReload {
 public:
  struct Hooks {
    // Loads the page again.
    std::function<void()> load_page;
    // Ends the dead page's subscriptions, channels and open calls.
    std::function<void()> end_page;
    // Stops what the dead page played and calls `stopped` once that has ended, exactly
    // once, from any thread.
    std::function<void(std::function<void()> stopped)> stop_playback;
  };

  // UI thread. Listens to `view`'s crashes and loads; its texts lie over the view in
  // `overlay`.
  PageCrashReload(WebKitWebView* view, GtkOverlay* overlay, Hooks hooks);
  PageCrashReload(const PageCrashReload&) = delete;
  PageCrashReload& operator=(const PageCrashReload&) = delete;

  // Reloading has given up: there is no page, and no web process to start for one.
  bool given_up() const { return reloads_.given_up(); }
  // The crashes so far.
  std::uint64_t crashes() const { return crashes_; }
  // The window has gone: nothing more is loaded or shown.
  void window_gone() { window_gone_ = true; }

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_painted(GObject* view, GAsyncResult* result, gpointer wait);

  void crashed(WebKitWebProcessTerminationReason reason);
  // Runs `step` for crash number `crash` on the main loop after `delay`.
  void step_after(std::chrono::milliseconds delay, std::uint64_t crash, ReloadWait::Step step);
  void on_step(std::uint64_t crash, ReloadWait::Step step);
  void show_page_once_painted();
  void show_crash_text();

  WebKitWebView* view_;
  Hooks hooks_;
  GtkWidget* reload_text_ = nullptr;  // over the transparent view while a reload is awaited
  GtkWidget* crash_text_ = nullptr;   // shown in place of the view once reloading has given up
  CrashReloads reloads_;
  ReloadWait reload_wait_;
  // Counts the crashes; the reload after the latest one is the only one that may show the
  // view again, and only while `reload_pending_`.
  std::uint64_t crashes_ = 0;
  bool reload_pending_ = false;
  bool window_gone_ = false;
};

}  // namespace lumirel::shell
