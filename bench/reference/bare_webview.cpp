// The page benchmarks' reference: a bare WebKitGTK window of the program's size with the
// least each measurement needs, driven through WebDriver automation like the program.
//
//   bare_webview --automation [--poll-ms=N] [--compositing=on|off]
//
// By default it shows an empty page with a script message handler with reply named like
// the program's bridge (it answers null) and the page's start-up marks. With
// --poll-ms=N the page instead asks the handler every N ms for a playback position, as
// the program's page polls a playing track, and writes the time it answers into one line
// (repainting that line each poll); the handler answers a position that runs with the
// clock. --compositing=off turns WebKit's GL compositing off, as the program does where
// GL would draw in software (WebKit's default is on).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body><script>
function mark(name) {
  const marks = (window.__lumirelStartup ??= {});
  marks[name] ??= performance.timeOrigin + performance.now();
}
requestAnimationFrame(() => requestAnimationFrame(() => mark('firstPaint')));
window.webkit.messageHandlers.lumirel.postMessage({cmd: 'ping', args: '{}'}).then(() => mark('firstAnswer'));
</script></body></html>)";

// The poll of a playing track, and nothing else: one line of text, rewritten with each
// answer. `__bare.polls` counts the answers, so a driver can see that it runs.
constexpr const char* kPollPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;background:#0a0c0f;color:#d4cfc4;font:13px monospace">
<div id="time" style="padding:10px 20px">0:00</div>
<script>
const line = document.getElementById('time');
const handler = window.webkit.messageHandlers.lumirel;
const two = (n) => String(n).padStart(2, '0');
const clock = (ms) => { const s = Math.floor(ms / 1000); return Math.floor(s / 60) + ':' + two(s % 60); };
window.__bare = {polls: 0};
function mark(name) {
  const marks = (window.__lumirelStartup ??= {});
  marks[name] ??= performance.timeOrigin + performance.now();
}
requestAnimationFrame(() => requestAnimationFrame(() => mark('firstPaint')));
setInterval(() => {
  handler.postMessage({cmd: 'get_ondemand_position', args: JSON.stringify({})}).then((answer) => {
    const p = JSON.parse(answer);
    line.textContent = clock(p.position_ms) + '.' + Math.floor(p.position_ms % 1000 / 100) + ' / ' + clock(p.duration_ms);
    window.__bare.polls += 1;
    mark('firstAnswer');
  });
}, POLL_MS);
</script></body></html>)";

GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
bool polling = false;
gint64 started_us = 0;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  std::string text = "null";
  if (polling) {
    const gint64 ms = (g_get_monotonic_time() - started_us) / 1000;
    text = "{\"position_ms\":" + std::to_string(ms) + ",\"duration_ms\":180000,\"playing\":true}";
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void close_window() {
  if (window) gtk_widget_destroy(window);
  window = nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-webview");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { close_window(); }),
                   nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  int poll_ms = 0;
  bool compositing = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    else if (std::strncmp(argv[i], "--poll-ms=", 10) == 0) poll_ms = std::atoi(argv[i] + 10);
    else if (std::strcmp(argv[i], "--compositing=off") == 0) compositing = false;
  }
  polling = poll_ms > 0;
  started_us = g_get_monotonic_time();
  g_set_prgname("bare-webview");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumirel", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::lumirel", G_CALLBACK(on_message), nullptr);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 720);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { close_window(); }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  std::string page = kPage;
  if (polling) {
    page = kPollPage;
    page.replace(page.find("POLL_MS"), 7, std::to_string(poll_ms));
  }
  webkit_web_view_load_html(view, page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
