// The shell on GTK 3 and WebKitGTK: the window, the page served from the asset table
// under the application's own scheme, the bridge with reply, events into the page,
// navigation refusal, the web-process crash reload (with its pause and limit) and
// WebDriver automation.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <sys/random.h>
#include <unistd.h>

#include "common/log.h"
#include "platform/shell/application_builder.h"
#include "platform/shell/asset_response.h"
#include "platform/shell/bridge_message.h"
#include "platform/shell/compositing_choice.h"
#include "platform/shell/crash_reloads.h"
#include "platform/shell/leftover_children.h"
#include "platform/shell/page_origin.h"
#include "platform/shell/plugins/opener_plugin.h"
#include "platform/shell/running_application.h"
#include "platform/shell/ui_thread.h"
#include "platform/shell/window_host.h"

namespace lumirel::shell {
namespace {

constexpr std::string_view tag = "[Shell]";
constexpr const char* kBridgeHandler = "lumirel";
// The page's delivery function, called with its arguments, never with pasted text.
constexpr std::string_view kDeliverBody = "window.__lumirel && window.__lumirel.deliver(callbackId, payloadJson);";
// The page's own documents, the only ones that get the bridge's key.
constexpr const char* kOwnPages[] = {"lumirel://localhost/*", nullptr};
// What the window shows where the page is not: the page's own background, behind a
// crashed page waiting for its reload and behind the text once reloading has given up,
// in the page's colours.
constexpr const char* kBackdropStyle =
    "box.page-backdrop { background-color: #0a0c0f; }"
    "box.page-backdrop label { color: #e8e2d6; font-family: 'Cormorant Garamond', serif; font-size: 18px; }";
// Resolves once the document shown has been painted: the second animation frame after
// the call starts only when the first one's picture is done.
constexpr std::string_view kPaintedBody =
    "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";
// The script world of the shell's own calls, apart from the page's globals.
constexpr const char* kShellWorld = "lumirel-shell";
constexpr const char* kReloadShownLine = " The reloaded page is painted; showing it";
// WebKit names its helper processes so (the kernel keeps 15 characters of a name).
constexpr const char* kHelperNamePrefix = "WebKit";
// A start waits this long for an earlier window's helpers: they end within seconds, but
// a start must not hang on one that does not.
constexpr std::chrono::seconds kHelperWait{30};
// How long after an automation session's end the window waits to hear of a crash of the
// page (WebKit tells of it right after the session's end, on the same main loop turn).
constexpr guint kSessionEndCrashWait = 250;  // ms
// How long a closing window waits for the page to write what it holds back (a hung page
// must not keep the window open).
constexpr guint kPageWriteWait = 1000;  // ms
// Tells the page that it is going, as a browser does when a tab closes: the page writes
// what it keeps for a moment before writing (the analyses of the last second) on
// "pagehide", and WebKit tells it nothing when the program's window closes.
constexpr char kPageClosingScript[] = "window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false}))";

// Local storage and the rest of the page's data live here, so they survive a restart.
std::string website_data_dir(const std::string& identifier) {
  return std::string(g_get_user_data_dir()) + "/" + identifier;
}

// GL compositing where a GPU draws it, none where GL would be software (see
// compositing_choice.h); WebKit's default is on.
void apply_compositing_choice(WebKitSettings* settings) {
  const CompositingChoice choice = choose_compositing(CompositingEnvironment::from_process(), [] {
    return probe_renderer();
  });
  webkit_settings_set_hardware_acceleration_policy(settings, choice.accelerated
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  log::out(std::string(tag) + " Accelerated compositing " + (choice.accelerated ? "on: " : "off: ") + choice.reason);
}

// The helpers of the window that ended last, for the next start to wait for.
std::string helpers_file(const std::string& identifier) { return website_data_dir(identifier) + "/window-helpers"; }

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The reply of one bridge call and the script context its answer is made in. Every
// closure that answers holds a share, so the last one, always on the UI thread,
// releases both.
struct ReplyHandle {
  ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyHandle() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers go to the document that asked: once another one is shown (a reload after a
// crash), a late answer is dropped.
class BridgeReplySink final : public ReplySink {
 public:
  BridgeReplySink(std::shared_ptr<ReplyHandle> handle, std::weak_ptr<EventHub> events)
      : handle_(std::move(handle)), events_(std::move(events)) {
    if (auto hub = events_.lock()) document_ = hub->document();
  }
  ~BridgeReplySink() override {
    post_to_ui_thread([h = std::move(handle_)] {});
  }
  void resolve(std::string answer_json) override {
    post_to_ui_thread([h = handle_, still_shown = still_shown(), answer = std::move(answer_json)] {
      if (!still_shown()) return;
      GBytes* bytes = g_bytes_new(answer.data(), answer.size());
      JSCValue* value = jsc_value_new_string_from_bytes(h->context, bytes);
      webkit_script_message_reply_return_value(h->reply, value);
      g_object_unref(value);
      g_bytes_unref(bytes);
    });
  }
  void reject(std::string failure_text) override {
    post_to_ui_thread([h = handle_, still_shown = still_shown(), text = std::move(failure_text)] {
      if (still_shown()) webkit_script_message_reply_return_error_message(h->reply, text.c_str());
    });
  }

 private:
  std::function<bool()> still_shown() const {
    return [events = events_, document = document_] {
      auto hub = events.lock();
      return hub && hub->document() == document;
    };
  }

  std::shared_ptr<ReplyHandle> handle_;
  std::weak_ptr<EventHub> events_;
  std::uint64_t document_ = 0;
};

// A folder choice being shown, with where its answer goes.
struct FolderChoice {
  GPtr<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
};

class Shell final : public WindowHost {
 public:
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Takes the application over, builds the window and runs the setup hook.
  Result<void> open(std::unique_ptr<RunningApplication> app);
  void show() { gtk_widget_show_all(window_); }

  void choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  void end_window_then(std::function<void()> after) override;

  // After the event loop: what a plug-in asked to run in place of the normal end, if any.
  std::function<void()> take_after_end() { return std::move(after_end_); }
  void shut_down_plugins() { app_->router().shut_down_plugins(); }

 private:
  Result<void> make_context();
  void make_window();
  void load_page();
  std::string page_url() const { return app_url(app_->window().page); }
  void show_crash_text();
  void show_page_once_painted();
  // A step of the wait for the reload after crash number `crash` (see ReloadWait).
  void on_reload_step(std::uint64_t crash, ReloadWait::Step step);
  // Runs `step` for `crash` on the main loop after `delay`.
  void reload_step_after(std::chrono::milliseconds delay, std::uint64_t crash, ReloadWait::Step step);
  // A wait for the reload after crash number `crash` to be painted.
  struct PaintWait {
    Shell* shell;
    std::uint64_t crash;
  };
  static void on_painted(GObject* view, GAsyncResult* result, gpointer wait);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_will_close(WebKitAutomationSession*, gpointer self);
  // An ended automation session, and the crashes counted when it ended.
  struct SessionEnd {
    Shell* shell;
    std::uint64_t crashes;
  };
  static gboolean close_after_session_end(gpointer data);

  void deliver(std::int64_t callback_id, const std::string& payload_json);
  void open_link(const std::string& url);
  // Lets the page write what it holds back, then destroys the window; at once where
  // the page does not answer within kPageWriteWait.
  void close_window();
  void destroy_window();
  // One close under way: the page's answer and the wait's end, whichever comes first,
  // destroys the window; the record goes once both have come.
  struct PageClose {
    Shell* shell;
    guint timer = 0;
    int pending = 2;
    bool done = false;
  };
  static void finish_page_close(PageClose* close);
  static void on_page_closing_answered(GObject* view, GAsyncResult* result, gpointer close);
  static gboolean on_page_write_wait_over(gpointer close);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer self);
  void finish_folder_choice(std::optional<std::string> folder);
  bool handle_automation_call(const std::string& command, const std::string& args_json, ReplySink& sink);

  std::unique_ptr<RunningApplication> app_;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;  // owned by GTK once shown
  WebKitWebView* view_ = nullptr;
  GtkWidget* reload_text_ = nullptr;  // over the transparent view while a reload is awaited
  GtkWidget* crash_text_ = nullptr;   // shown in place of the view once reloading has given up
  std::optional<FolderChoice> folder_choice_;
  std::function<void()> after_end_;
  CrashReloads crash_reloads_;
  ReloadWait reload_wait_;
  // Counts the crashes; the reload after the latest one is the only one that may show the
  // view again, and only while `reload_pending_`.
  std::uint64_t crashes_ = 0;
  bool reload_pending_ = false;
  bool closing_ = false;
  // Handed only to the top frame of the page's own documents: a call without it comes
  // from a sub-frame (WebKit does not say which frame posted), and is refused.
  std::string bridge_key_;
};

// A key no other document can guess: 128 random bits as hex.
Result<std::string> new_bridge_key() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return fail("cannot make the bridge's key");
  std::string key;
  for (unsigned char b : bytes) {
    constexpr const char* digits = "0123456789abcdef";
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

Result<void> Shell::make_context() {
  const std::string& id = app_->context().configuration.identifier;
  std::string data_dir = website_data_dir(id);
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id;
  for (const std::string& dir : {data_dir, cache_dir})
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir);
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // One page that never navigates: no back/forward cache and the smallest memory cache,
  // which its few embedded assets fit.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // The page's scheme is secure and CORS-enabled: module scripts load from it, and its
  // origin (scheme and host) is a real one, so local storage is kept.
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), &Shell::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  if (app_->options().allow_automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  content_.reset(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kBridgeHandler,
                                                                              nullptr))
    return fail("cannot register the bridge");
  auto key = new_bridge_key();
  if (!key) return fail(key.error());
  bridge_key_ = std::move(*key);
  // Every frame sees the message handler; only the top frame of an own document learns
  // the key, before any of its scripts runs, and cannot lose or change it.
  const std::string key_script = "Object.defineProperty(window, '__lumirelBridgeKey', {value: '" + bridge_key_ + "'});";
  WebKitUserScript* script = webkit_user_script_new(key_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content_.get(), "script-message-with-reply-received::lumirel",
                   G_CALLBACK(&Shell::on_bridge_message), this);
  return ok();
}

void Shell::make_window() {
  const WindowSettings& w = app_->window();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(w.width), static_cast<int>(w.height));
  GdkGeometry hints{};
  int mask = 0;
  if (w.min_width && w.min_height) {
    hints.min_width = static_cast<int>(*w.min_width);
    hints.min_height = static_cast<int>(*w.min_height);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (w.max_width && w.max_height) {
    hints.max_width = static_cast<int>(*w.max_width);
    hints.max_height = static_cast<int>(*w.max_height);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  if (w.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  const IconImage& icon = app_->context().default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                    icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), w.devtools || app_->options().allow_automation);
  apply_compositing_choice(settings.get());
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       app_->options().allow_automation ? TRUE : FALSE, nullptr));
  // The texts lie over the view: during a reload's pause it must stay mapped, at full
  // size, so that WebKit paints the reloaded page as in a shown window.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  for (auto [label, text] : {std::pair{&reload_text_, kPageReloadingText}, std::pair{&crash_text_, kPageCrashedText}}) {
    *label = gtk_label_new(text);
    gtk_label_set_justify(GTK_LABEL(*label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(*label), TRUE);
    gtk_widget_set_halign(*label, GTK_ALIGN_FILL);
    gtk_widget_set_valign(*label, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(*label, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), *label);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), overlay, TRUE, TRUE, 0);
  GPtr<GtkCssProvider> style(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style.get(), kBackdropStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(box), GTK_STYLE_PROVIDER(style.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "page-backdrop");
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(&Shell::on_view_close), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Shell::on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

Result<void> Shell::open(std::unique_ptr<RunningApplication> app) {
  app_ = std::move(app);
  if (auto r = make_context(); !r) return r;
  make_window();
  app_->events()->attach(&post_to_ui_thread,
                         [this](std::int64_t id, const std::string& payload) { deliver(id, payload); });
  if (auto r = app_->run_setup(); !r) return r;
  load_page();
  return ok();
}

void Shell::load_page() { webkit_web_view_load_uri(view_, page_url().c_str()); }

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  if (uri && is_app_url(uri)) {
    gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (path) answer = serve_asset(*shell->app_->context().assets, path);
    g_free(path);
  }
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // The page's fetch() sees headers only when they are set as such.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  auto sink = std::make_shared<BridgeReplySink>(std::make_shared<ReplyHandle>(reply, jsc_value_get_context(message)),
                                                shell->app_->events());
  gchar* json = jsc_value_to_json(message, 0);
  auto parsed = parse_bridge_message(json ? json : "");
  g_free(json);
  if (!parsed) {
    sink->reject(parsed.error());
    return TRUE;
  }
  // The navigation policy holds every frame of the view to the application's origin; on
  // top of that the document shown must be ours, and the caller its top frame.
  const char* shown = webkit_web_view_get_uri(shell->view_);
  CallOrigin origin{shell->app_->window().label,
                    shown != nullptr && is_app_url(shown) && bridge_key_matches(parsed->key, shell->bridge_key_)};
  if (origin.local_page && shell->app_->options().allow_automation &&
      shell->handle_automation_call(parsed->command, parsed->args_json, *sink))
    return TRUE;
  shell->app_->router().route(std::move(parsed->command), std::move(parsed->args_json), origin, std::move(sink));
  return TRUE;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  NavigationRequest request{url,
                            new_window || webkit_navigation_action_get_navigation_type(action) ==
                                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                            webkit_navigation_action_is_user_gesture(action) != FALSE};
  NavigationVerdict verdict = decide_navigation(request, shell->app_->options().test_foreign_origin);
  if (verdict == NavigationVerdict::allow && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The page opens no windows and shows nothing but its own documents.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::hand_to_opener) {
    shell->open_link(url);
  } else {
    // A data: address can be long; the start says enough.
    constexpr std::size_t shown = 200;
    log::err(std::string(tag) + (new_window ? " New window refused: " : " Navigation refused: ") +
             (url.size() > shown ? url.substr(0, shown) + "…" : url));
  }
  return TRUE;
}

void Shell::open_link(const std::string& url) {
  auto* opener = dynamic_cast<OpenerPlugin*>(app_->router().plugin("opener"));
  if (!opener) return;
  if (auto opened = opener->open_url(url); !opened) log::err(std::string(tag) + " " + opened.error());
}

void Shell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* shell = static_cast<Shell*>(self);
  // The page is gone with its process: its subscriptions, channels (a running download
  // stops) and unanswered calls end now, not only when the next document comes.
  shell->app_->events()->clear();
  const auto pause = shell->crash_reloads_.on_crash(CrashReloads::Clock::now());
  const std::string what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? " The page's web process exceeded its memory limit"
                               : " The page's web process crashed";
  const std::uint64_t crash = ++shell->crashes_;
  shell->reload_pending_ = pause.has_value();
  if (pause) shell->reload_wait_.begin(crash);
  // What the dead page started must not sound on behind the reload or the text: the
  // program stops it, and the reload waits for that.
  shell->app_->page_lost([shell, crash] {
    post_to_ui_thread([shell, crash] { shell->on_reload_step(crash, ReloadWait::Step::playback_stopped); });
  });
  if (!pause) {
    log::err(std::string(tag) + what + " again; it is not reloaded any more");
    shell->show_crash_text();
    return;
  }
  // The view would go on showing the dead page's last picture, which answers nothing,
  // for the whole pause. It stays mapped, only drawn transparent (the backdrop and the
  // reload's text show), so that WebKit paints the reloaded page as in a shown window.
  gtk_widget_set_opacity(GTK_WIDGET(shell->view_), 0.0);
  gtk_widget_show(shell->reload_text_);
  log::err(std::string(tag) + what + "; reloading the page");
  // Reload from the main loop once the pause is over (the view long done with the ended
  // process) and the playback stopped.
  shell->reload_step_after(*pause, crash, ReloadWait::Step::pause_over);
  shell->reload_step_after(kLostPageStopWait, crash, ReloadWait::Step::stop_wait_over);
}

void Shell::reload_step_after(std::chrono::milliseconds delay, std::uint64_t crash, ReloadWait::Step step) {
  struct Later {
    Shell* shell;
    std::uint64_t crash;
    ReloadWait::Step step;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      +[](gpointer p) -> gboolean {
        const auto* later = static_cast<Later*>(p);
        later->shell->on_reload_step(later->crash, later->step);
        return G_SOURCE_REMOVE;
      },
      new Later{this, crash, step}, +[](gpointer p) { delete static_cast<Later*>(p); });
}

void Shell::on_reload_step(std::uint64_t crash, ReloadWait::Step step) {
  if (!window_ || !reload_wait_.on(crash, step)) return;
  if (step == ReloadWait::Step::stop_wait_over)
    log::err(std::string(tag) + " The ended page's playback did not stop in time; reloading the page all the same");
  load_page();
}

void Shell::show_crash_text() {
  gtk_widget_hide(GTK_WIDGET(view_));
  gtk_widget_hide(reload_text_);
  gtk_widget_show(crash_text_);
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  // A new document has its own callbacks: the old page's subscriptions end with it.
  if (event == WEBKIT_LOAD_COMMITTED) shell->app_->events()->clear();
  if (event == WEBKIT_LOAD_FINISHED && shell->reload_pending_) shell->show_page_once_painted();
}

// The reloaded page is loaded; the view shows it again once it has been painted, so the
// listener never sees a half-drawn or blank view in its place.
void Shell::show_page_once_painted() {
  auto wait = std::make_unique<PaintWait>(PaintWait{this, crashes_});
  webkit_web_view_call_async_javascript_function(view_, kPaintedBody.data(), static_cast<gssize>(kPaintedBody.size()),
                                                 nullptr, kShellWorld, nullptr, nullptr, &Shell::on_painted,
                                                 wait.release());
}

void Shell::on_painted(GObject* view, GAsyncResult* result, gpointer wait) {
  const std::unique_ptr<PaintWait> which(static_cast<PaintWait*>(wait));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  // Failed: the page's process ended again (its crash has its own reload), or the window
  // went.
  if (error) {
    g_error_free(error);
    return;
  }
  Shell* shell = which->shell;
  if (!shell->window_ || !shell->reload_pending_ || shell->crashes_ != which->crash) return;
  shell->reload_pending_ = false;
  gtk_widget_hide(shell->reload_text_);
  gtk_widget_set_opacity(GTK_WIDGET(shell->view_), 1.0);
  log::out(std::string(tag) + kReloadShownLine);
}

void Shell::deliver(std::int64_t callback_id, const std::string& payload_json) {
  if (crash_reloads_.given_up()) return;  // no page, and no web process to start for one
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "callbackId", "x", static_cast<gint64>(callback_id));
  g_variant_dict_insert(&args, "payloadJson", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody.data(),
                                                 static_cast<gssize>(kDeliverBody.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void Shell::choose_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  // The native chooser: the desktop's portal where there is one, GTK's own dialog
  // otherwise. Modal over the window, and answered through its response signal, so the
  // main loop (and the page) keep running while it shows.
  GPtr<GtkFileChooserNative> dialog(gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog.get()), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog.get()), FALSE);
  g_signal_connect(dialog.get(), "response", G_CALLBACK(&Shell::on_folder_response), this);
  GtkNativeDialog* shown = GTK_NATIVE_DIALOG(dialog.get());
  folder_choice_.emplace(FolderChoice{std::move(dialog), std::move(done)});
  gtk_native_dialog_show(shown);
}

void Shell::on_folder_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  static_cast<Shell*>(self)->finish_folder_choice(std::move(folder));
}

void Shell::finish_folder_choice(std::optional<std::string> folder) {
  if (!folder_choice_) return;
  FolderChoice choice = std::move(*folder_choice_);
  folder_choice_.reset();
  g_signal_handlers_disconnect_by_data(choice.dialog.get(), this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(choice.dialog.get()));
  choice.done(std::move(folder));
}

// Under automation only: "automation:folder_choice" {path: text | null} answers the
// folder choice that is showing, as the listener would by choosing that folder or
// cancelling. X input into a file chooser under a bare X server (no window manager,
// asynchronous folder loading, inline completion of typed paths) is no reliable test
// driver; the dialog itself is still shown and found by its title.
bool Shell::handle_automation_call(const std::string& command, const std::string& args_json, ReplySink& sink) {
  if (command != "automation:folder_choice") return false;
  const auto args = nlohmann::json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
  const auto path = args.is_object() ? args.value("path", nlohmann::json(0)) : nlohmann::json(0);
  if (!path.is_string() && !path.is_null()) {
    sink.reject("automation:folder_choice takes {path: text | null}");
    return true;
  }
  if (!folder_choice_) {
    sink.reject("No folder choice is open");
    return true;
  }
  finish_folder_choice(path.is_string() ? std::optional<std::string>(path.get<std::string>()) : std::nullopt);
  sink.resolve("null");
  return true;
}

void Shell::end_window_then(std::function<void()> after) {
  after_end_ = std::move(after);
  // The path a window close takes: the view goes with the window, the main loop ends,
  // and the process's end closes WebKit's connections, which makes its helper processes
  // write what they hold and end.
  if (folder_choice_) finish_folder_choice(std::nullopt);
  close_window();
}

void Shell::close_window() {
  if (window_ == nullptr || closing_) return;
  closing_ = true;
  auto* close = new PageClose{this};
  close->timer = g_timeout_add(kPageWriteWait, &Shell::on_page_write_wait_over, close);
  webkit_web_view_evaluate_javascript(view_, kPageClosingScript, -1, nullptr, nullptr, nullptr,
                                      &Shell::on_page_closing_answered, close);
}

void Shell::destroy_window() {
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
}

void Shell::finish_page_close(PageClose* close) {
  if (!close->done) {
    close->done = true;
    close->shell->destroy_window();
  }
  if (--close->pending == 0) delete close;
}

// A crashed or gone page answers with an error: the window closes all the same.
void Shell::on_page_closing_answered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* close = static_cast<PageClose*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  if (!close->done && close->timer != 0) {
    g_source_remove(close->timer);
    close->timer = 0;
    --close->pending;  // the wait will not end by itself now
  }
  finish_page_close(close);
}

gboolean Shell::on_page_write_wait_over(gpointer data) {
  auto* close = static_cast<PageClose*>(data);
  close->timer = 0;
  if (!close->done)
    log::out(std::string(tag) + " The page did not answer the close within " + std::to_string(kPageWriteWait) +
             " ms; closing without it");
  finish_page_close(close);
  return G_SOURCE_REMOVE;
}

// The window manager's close: the page writes first (close_window), so the window stays
// until then.
gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Shell*>(self)->close_window();
  return TRUE;
}

// A close the page's driver asks for (WebDriver's window close): at once, as before the
// driver's end, which may end the process right after it.
void Shell::on_view_close(WebKitWebView*, gpointer self) { static_cast<Shell*>(self)->destroy_window(); }

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const ProductInfo& product = shell->app_->context().product;
  // WebDriver matches the session's browserName against this name.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, product.package_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(product.version.major),
                                      static_cast<guint64>(product.version.minor),
                                      static_cast<guint64>(product.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_web_view), self);
  if (g_signal_lookup("will-close", WEBKIT_TYPE_AUTOMATION_SESSION))
    g_signal_connect(session, "will-close", G_CALLBACK(&Shell::on_automation_will_close), self);
}

WebKitWebView* Shell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->view_;
}

// A driver that ends its session closes the window, as closing a browser's session
// does. One whose session ends because the page's web process crashed leaves the window
// to its reload: a test can then attach again and drive the reloaded page. WebKit ends
// the session just before it tells the view of the crash, so the window is closed only
// once the view has had a moment to hear of one.
void Shell::on_automation_will_close(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  auto* check = new SessionEnd{shell, shell->crashes_};
  g_timeout_add_full(G_PRIORITY_DEFAULT, kSessionEndCrashWait, &Shell::close_after_session_end, check,
                     [](gpointer data) { delete static_cast<SessionEnd*>(data); });
}

gboolean Shell::close_after_session_end(gpointer data) {
  const auto* check = static_cast<SessionEnd*>(data);
  Shell* shell = check->shell;
  if (shell->crashes_ != check->crashes)
    log::out(std::string(tag) + " The automation session ended with the crashed page; the window stays");
  else
    shell->destroy_window();
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<void> ApplicationBuilder::run(ApplicationContext context) && {
  // A peer that closes its socket must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The earlier window's helper processes may still be writing the page's storage (this
  // image's own after a restart, those of a window that just closed otherwise); the new
  // web view must find it complete.
  const std::string helpers = helpers_file(context.configuration.identifier);
  const bool leftovers_ended = wait_for_leftover_children(kHelperNamePrefix, kHelperWait);
  const auto say_why = [] { log::out(std::string(tag) + " Waiting for the earlier window's helper processes to end"); };
  if (!wait_for_recorded_helpers(helpers, kHelperWait, say_why) || !leftovers_ended)
    log::err(std::string(tag) + " The earlier window's helper processes did not end; starting without them");
  // The shell exists before the application so that its plug-ins can be handed the
  // window's dialogs; the window itself comes once GTK runs.
  auto shell = std::make_unique<Shell>();
  auto app = RunningApplication::create(std::move(*this), std::move(context), shell.get());
  if (!app) return fail(app.error());
  const ShellConfiguration& configuration = (*app)->context().configuration;
  g_set_prgname((*app)->context().product.package_name.c_str());
  g_set_application_name(configuration.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    return fail(std::string("Failed to initialize GTK: cannot open display") + (display ? std::string(" ") + display : ""));
  }
  // GTK applied the user's locale; the log lines print numbers with "%.1f", which must
  // stay "428.7" under any locale.
  std::setlocale(LC_NUMERIC, "C");
  mark_ui_thread();

  if (auto r = shell->open(std::move(*app)); !r) return r;
  shell->show();
  gtk_main();
  shell->shut_down_plugins();  // a download still running ends here, before the process does

  // Playback threads may still run: end at once, before any static destructor.
  std::fflush(nullptr);
  if (auto after = shell->take_after_end()) after();  // a restart: does not return
  record_helpers(helpers, running_children(::getpid(), kHelperNamePrefix));
  _exit(0);
}

}  // namespace lumirel::shell
