// The start-up benchmark's reference: a bare WebKitGTK window of the program's size
// showing an empty page, with the least the measurement needs: a script message
// handler with reply named like the program's bridge (it answers null), the page's
// start-up marks, and WebDriver automation so both are driven the same way.
//
//   bare_webview --automation

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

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

GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "null");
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
  bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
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
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { close_window(); }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
